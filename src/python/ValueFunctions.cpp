// The module functions on values: value, native, value_op and special.
#include "Module.h"

namespace tessarin::python {

namespace {

enum ValueOp {
    readTag,
    writeTag,
    size,
    copy,
    kvon,
    byteEncoding,
    elements,
    bytes,
    append,
    assign,
    getElement,
    setElement,
    deleteKey,
    hasKey,
    eraseRange,
};

enum SpecialKind { noneValue, symbol, function, parsed, restored };

// A reading operation's result: a new capsule that owns the handle.
template <class Call> PyObject* newValueOf(Call&& call) {
    OwnedValue result;
    checkError(call(result.out()));
    return wrapValue(std::move(result));
}

// One field of a tag tuple; a field out of its range, negative or beyond any integer, is refused.
uint64_t tagField(PyObject* field, uint64_t limit) {
    const unsigned long long number = PyLong_AsUnsignedLongLong(field);
    if (number == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw Failure();
        PyErr_Clear();
        fail(PyExc_OverflowError, "tag field out of range");
    }
    if (number > limit) fail(PyExc_OverflowError, "tag field out of range");
    return number;
}

PyObject* writeTagOf(CVarHandle* value, PyObject* fields) {
    if (!PyTuple_Check(fields) || PyTuple_Size(fields) != 4)
        fail(PyExc_TypeError, "a tag is a tuple of four integers");
    const uint64_t type = tagField(PyTuple_GetItem(fields, 0), 0xff);
    const uint64_t flags = tagField(PyTuple_GetItem(fields, 1), 0xff);
    const uint64_t file = tagField(PyTuple_GetItem(fields, 2), 0xffff);
    const uint64_t line = tagField(PyTuple_GetItem(fields, 3), 0xffffffff);
    checkError(cVarSetTag(value, type | flags << 8 | file << 16 | line << 32));
    Py_RETURN_NONE;
}

PyObject* readTagOf(const CVarHandle* value) {
    cVarTag tag{};
    checkError(cVarGetTag(value, &tag));
    return Py_BuildValue("iiik", int(tag.type), int(tag.flags), int(tag.file),
                         static_cast<unsigned long>(tag.line));
}

// Operations 10 to 12 with an integer index, counted from the end when negative.
PyObject* atIndex(CVarHandle* value, int op, PyObject* position, PyObject* item) {
    const long long requested = PyLong_AsLongLong(position);
    if (requested == -1 && PyErr_Occurred()) throw Failure();
    size_t count = 0;
    checkError(cVarSize(value, &count));
    long long index = requested;
    if (index < 0) index += static_cast<long long>(count);
    if (index < 0 || static_cast<unsigned long long>(index) >= count)
        fail(PyExc_IndexError, "cvar index out of range");
    if (op == getElement)
        return newValueOf([&](CVarHandle** out) { return cVarGetIndex(value, size_t(index), out); });
    if (op == deleteKey) fail(PyExc_TypeError, "only map keys can be deleted");
    const OwnedValue element = toValue(item);
    checkError(cVarSetIndex(value, static_cast<size_t>(index), element.get()));
    Py_RETURN_NONE;
}

// Operations 10 to 13 with a str key.
PyObject* atKey(CVarHandle* value, int op, PyObject* key, PyObject* item) {
    const Utf8 name(key);
    switch (op) {
    case getElement:
        return newValueOf([&](CVarHandle** out) { return cVarGetKey(value, name.data(), name.size(), out); });
    case setElement: {
        const OwnedValue element = toValue(item);
        checkError(cVarSetKey(value, name.data(), name.size(), element.get()));
        Py_RETURN_NONE;
    }
    case deleteKey: checkError(cVarRemoveKey(value, name.data(), name.size())); Py_RETURN_NONE;
    default: {
        int present = 0;
        checkError(cVarHasKey(value, name.data(), name.size(), &present));
        return PyBool_FromLong(present);
    }
    }
}

size_t sizeArgument(PyObject* number) {
    const size_t result = PyLong_AsSize_t(number);
    if (result == static_cast<size_t>(-1) && PyErr_Occurred()) throw Failure();
    return result;
}

PyObject* valueOp(CVarHandle* value, int op, PyObject* a, PyObject* b) {
    switch (op) {
    case readTag: return readTagOf(value);
    case writeTag: return writeTagOf(value, a);
    case size: {
        size_t count = 0;
        checkError(cVarSize(value, &count));
        return PyLong_FromSize_t(count);
    }
    case copy: return newValueOf([&](CVarHandle** out) { return cVarCopy(value, out); });
    case kvon: return newValueOf([&](CVarHandle** out) { return cVarKVON(value, out); });
    case byteEncoding: return newValueOf([&](CVarHandle** out) { return cVarStore(value, out); });
    case elements: return newValueOf([&](CVarHandle** out) { return cVarElements(value, out); });
    case bytes: return newValueOf([&](CVarHandle** out) { return cVarGetBytes(value, out); });
    case append: {
        const OwnedValue element = toValue(a);
        checkError(cVarAppend(value, element.get()));
        Py_RETURN_NONE;
    }
    case assign: {
        const OwnedValue source = toValue(a);
        checkError(cVarAssign(value, source.get()));
        Py_RETURN_NONE;
    }
    case getElement:
    case setElement:
    case deleteKey: return PyUnicode_Check(a) ? atKey(value, op, a, b) : atIndex(value, op, a, b);
    case hasKey: return atKey(value, op, a, b);
    case eraseRange: {
        const size_t position = sizeArgument(a);
        const size_t count = sizeArgument(b);
        checkError(cVarEraseRange(value, position, count));
        Py_RETURN_NONE;
    }
    default: fail(PyExc_ValueError, "invalid value operation");
    }
}

PyObject* special(int kind, PyObject* a, PyObject* b) {
    switch (kind) {
    case noneValue: return newValueOf([&](CVarHandle** out) { return cVarCreate(cVarTypeNone, out); });
    case symbol: {
        const Utf8 name(a);
        return newValueOf(
            [&](CVarHandle** out) { return cVarBytes(cVarTypeSymbol, name.data(), name.size(), out); });
    }
    case function: {
        const Utf8 name(a);
        const OwnedValue arguments = toValue(b);
        return newValueOf(
            [&](CVarHandle** out) { return cVarFunction(name.data(), name.size(), arguments.get(), out); });
    }
    case parsed: {
        const Utf8 text(a);
        return newValueOf([&](CVarHandle** out) { return cVarParse(text.data(), text.size(), out); });
    }
    case restored: {
        char* data = nullptr;
        Py_ssize_t length = 0;
        if (PyBytes_AsStringAndSize(a, &data, &length) < 0) throw Failure();
        return newValueOf(
            [&](CVarHandle** out) { return cVarRestore(data, static_cast<size_t>(length), out); });
    }
    default: fail(PyExc_ValueError, "invalid special value");
    }
}

} // namespace

PyObject* valueFunction(PyObject*, PyObject* object) {
    return guarded([&] { return wrapValue(toValue(object)); });
}

PyObject* nativeFunction(PyObject*, PyObject* args) {
    return guarded([&]() -> PyObject* {
        PyObject* capsule = nullptr;
        PyObject* wrap = nullptr;
        if (!PyArg_ParseTuple(args, "OO", &capsule, &wrap)) return nullptr;
        // A private copy, so that other threads' changes during the conversion do not show.
        OwnedValue copy;
        checkError(cVarCopy(handleOf<CVarHandle>(capsule, valueCapsule), copy.out()));
        return toPython(copy.get(), wrap).release();
    });
}

PyObject* valueOpFunction(PyObject*, PyObject* args) {
    return guarded([&]() -> PyObject* {
        PyObject* capsule = nullptr;
        int op = 0;
        PyObject* a = Py_None;
        PyObject* b = Py_None;
        if (!PyArg_ParseTuple(args, "Oi|OO", &capsule, &op, &a, &b)) return nullptr;
        return valueOp(handleOf<CVarHandle>(capsule, valueCapsule), op, a, b);
    });
}

PyObject* specialFunction(PyObject*, PyObject* args) {
    return guarded([&]() -> PyObject* {
        int kind = 0;
        PyObject* a = Py_None;
        PyObject* b = Py_None;
        if (!PyArg_ParseTuple(args, "i|OO", &kind, &a, &b)) return nullptr;
        return special(kind, a, b);
    });
}

} // namespace tessarin::python
