// Conversion of Python objects to values and back, both bounded in depth, through C calls only.
#include <string>
#include <unordered_set>

#include "Module.h"

namespace tessarin::python {

namespace {

// The outermost value has depth 0, so a value may lie up to 256 levels below it; depth 257 is
// refused. Both directions recurse on the C stack, which this limit bounds.
constexpr int maxDepth = 256;

// The containers whose elements are being converted on the current path.
using ActiveSet = std::unordered_set<const PyObject*>;

// Marks a container for as long as its elements are converted and unmarks it on a throw as well. A
// list that holds itself is found in the set at the next level and refused, while the same list
// placed twice side by side is accepted, because its first entry is gone by then.
class ActiveEntry {
public:
    ActiveEntry(ActiveSet& active, const PyObject* container) : active_(active), container_(container) {
        active_.insert(container_);
    }
    ActiveEntry(const ActiveEntry&) = delete;
    ActiveEntry& operator=(const ActiveEntry&) = delete;
    ~ActiveEntry() { active_.erase(container_); }

private:
    ActiveSet& active_;
    const PyObject* container_;
};

// Declared ahead because the container conversions and this function call each other.
OwnedValue toValue(PyObject* object, ActiveSet& active, int depth);

// The returned value owns the new handle; a C error is raised as a Python exception instead.
OwnedValue emptyValue(int type) {
    OwnedValue value;
    checkError(cVarCreate(type, value.out()));
    return value;
}

// A vector or set of the items of a list, tuple, set or frozenset.
OwnedValue fromIterable(PyObject* object, int type, ActiveSet& active, int depth) {
    const ActiveEntry entry(active, object);
    OwnedValue container = emptyValue(type);
    const PyRef iterator = checked(PyObject_GetIter(object));
    while (const PyRef item{PyIter_Next(iterator.get())}) {
        const OwnedValue element = toValue(item.get(), active, depth + 1);
        checkError(cVarAppend(container.get(), element.get()));
    }
    // PyIter_Next returns null both at the end and on an error, so only the pending exception
    // tells a finished walk from a broken one.
    if (PyErr_Occurred()) throw Failure();
    return container;
}

// A map of a dict, walked over a snapshot of its items so that Python code run meanwhile cannot
// change what is walked.
OwnedValue fromDict(PyObject* dict, ActiveSet& active, int depth) {
    const ActiveEntry entry(active, dict);
    OwnedValue map = emptyValue(cVarTypeMap);
    const PyRef items = checked(PyDict_Items(dict));
    const Py_ssize_t count = PyList_Size(items.get());
    for (Py_ssize_t i = 0; i < count; ++i) {
        // Borrowed from the snapshot, which nothing else holds.
        PyObject* pair = PyList_GetItem(items.get(), i);
        PyObject* key = pair ? PyTuple_GetItem(pair, 0) : nullptr;
        PyObject* item = pair ? PyTuple_GetItem(pair, 1) : nullptr;
        if (!key || !item) throw Failure();
        if (!PyUnicode_Check(key)) fail(PyExc_TypeError, "cvar map keys must be strings");
        // Holds the key's encoded bytes until cVarSetKey has run. A key that has no UTF-8 form,
        // such as a lone surrogate, throws here.
        const Utf8 name(key);
        const OwnedValue element = toValue(item, active, depth + 1);
        checkError(cVarSetKey(map.get(), name.data(), name.size(), element.get()));
    }
    return map;
}

OwnedValue fromBytes(int type, const char* data, Py_ssize_t size) {
    OwnedValue value;
    checkError(cVarBytes(type, data, static_cast<size_t>(size), value.out()));
    return value;
}

// The order of the tests matters: value capsules come first, exact Python types follow, and the
// attribute lookup that may run Python code is the last resort. Each failure leaves a Python
// exception set and throws.
OwnedValue toValue(PyObject* object, ActiveSet& active, int depth) {
    if (depth > maxDepth || active.count(object) != 0)
        fail(PyExc_ValueError, "cyclic or excessively nested value");
    OwnedValue value;
    // A capsule is not walked, so what lies inside it does not count towards the depth.
    if (PyCapsule_IsValid(object, valueCapsule)) {
        checkError(cVarCopy(handleOf<CVarHandle>(object, valueCapsule), value.out()));
        return value;
    }
    if (object == Py_None) return emptyValue(cVarTypeNull);
    // bool is a subclass of int, so it has to be tested before PyLong_Check, or True would become
    // the integer 1.
    if (Py_TYPE(object) == &PyBool_Type) {
        checkError(cVarBool(object == Py_True ? 1 : 0, value.out()));
        return value;
    }
    if (PyLong_Check(object)) {
        const long long integer = PyLong_AsLongLong(object);
        // -1 is both a valid result and the error mark, so the pending exception decides. An
        // integer outside 64 bits, such as 2**63, ends here with OverflowError.
        if (integer == -1 && PyErr_Occurred()) throw Failure();
        checkError(cVarInteger(integer, value.out()));
        return value;
    }
    if (PyFloat_Check(object)) {
        const double number = PyFloat_AsDouble(object);
        if (number == -1.0 && PyErr_Occurred()) throw Failure();
        checkError(cVarFloat(number, value.out()));
        return value;
    }
    if (PyUnicode_Check(object)) {
        const Utf8 text(object);
        return fromBytes(cVarTypeString, text.data(), static_cast<Py_ssize_t>(text.size()));
    }
    if (PyBytes_Check(object)) {
        char* data = nullptr;
        Py_ssize_t size = 0;
        if (PyBytes_AsStringAndSize(object, &data, &size) < 0) throw Failure();
        return fromBytes(cVarTypeBuffer, data, size);
    }
    if (PyByteArray_Check(object)) {
        const char* data = PyByteArray_AsString(object);
        const Py_ssize_t size = PyByteArray_Size(object);
        if (!data || size < 0) throw Failure();
        return fromBytes(cVarTypeBuffer, data, size);
    }
    if (PyList_Check(object) || PyTuple_Check(object))
        return fromIterable(object, cVarTypeVector, active, depth);
    if (PyAnySet_Check(object)) return fromIterable(object, cVarTypeSet, active, depth);
    if (PyDict_Check(object)) return fromDict(object, active, depth);
    // An object that keeps a value capsule in _handle is converted through that capsule, one level
    // deeper.
    const PyRef handle(PyObject_GetAttrString(object, "_handle"));
    if (handle && PyCapsule_IsValid(handle.get(), valueCapsule))
        return toValue(handle.get(), active, depth + 1);
    // A failed lookup has left its own exception, which is dropped in favour of the TypeError
    // below.
    PyErr_Clear();
    fail(PyExc_TypeError, "expected a native value or CVar");
}

PyRef toPython(const CVarHandle* value, PyObject* wrap, int depth);

size_t sizeOf(const CVarHandle* value) {
    size_t size = 0;
    checkError(cVarSize(value, &size));
    return size;
}

// A bytes object with a copy of a buffer's bytes.
PyRef bytesOf(const CVarHandle* buffer) {
    const size_t size = sizeOf(buffer);
    // Created without contents and filled in place, which Python allows only while no other code
    // has seen the object.
    PyRef bytes = checked(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
    char* destination = PyBytes_AsString(bytes.get());
    if (!destination) throw Failure();
    checkError(cVarCopyBytes(buffer, destination, size));
    return bytes;
}

// The UTF-8 bytes of a string value.
std::string utf8Of(const CVarHandle* string) {
    OwnedValue buffer;
    checkError(cVarGetBytes(string, buffer.out()));
    // Sized from the byte buffer, not from the string value, so the length fits what is copied
    // next.
    std::string bytes(sizeOf(buffer.get()), '\0');
    checkError(cVarCopyBytes(buffer.get(), bytes.data(), bytes.size()));
    return bytes;
}

// Strict decoding raises UnicodeDecodeError for malformed bytes rather than replacing them.
PyRef decoded(const std::string& bytes) {
    return checked(PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict"));
}

PyRef textOf(const CVarHandle* string) {
    return decoded(utf8Of(string));
}

PyRef listOf(const CVarHandle* vector, PyObject* wrap, int depth) {
    const size_t size = sizeOf(vector);
    // The slots are empty until set, so each index is filled in turn before the list is returned.
    // If an element fails, the unfinished list is dropped with its PyRef.
    PyRef list = checked(PyList_New(static_cast<Py_ssize_t>(size)));
    for (size_t i = 0; i < size; ++i) {
        OwnedValue element;
        checkError(cVarGetIndex(vector, i, element.out()));
        PyRef item = toPython(element.get(), wrap, depth + 1);
        // PyList_SetItem takes over the item's reference even when it fails, hence release().
        if (PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item.release()) < 0) throw Failure();
    }
    return list;
}

// The key list counts as one level and its keys as the next. Each key's bytes serve both the lookup
// and the Python key.
PyRef dictOf(const CVarHandle* map, PyObject* wrap, int depth) {
    // A map at depth 256 is refused even when empty. At depth 255 an empty map passes, but one
    // with a key does not, since the key would be at 257; a map with entries can therefore be at
    // depth 254 at most.
    if (depth + 1 > maxDepth) fail(PyExc_ValueError, "value nesting exceeds 256");
    OwnedValue keyVector;
    checkError(cVarElements(map, keyVector.out()));
    const size_t count = sizeOf(keyVector.get());
    if (count > 0 && depth + 2 > maxDepth) fail(PyExc_ValueError, "value nesting exceeds 256");
    PyRef dict = checked(PyDict_New());
    for (size_t i = 0; i < count; ++i) {
        OwnedValue keyValue;
        checkError(cVarGetIndex(keyVector.get(), i, keyValue.out()));
        const std::string name = utf8Of(keyValue.get());
        const PyRef key = decoded(name);
        OwnedValue entry;
        checkError(cVarGetKey(map, name.data(), name.size(), entry.out()));
        const PyRef item = toPython(entry.get(), wrap, depth + 1);
        // Unlike PyList_SetItem, this call takes references of its own, so key and item keep
        // theirs and drop them at the end of the round.
        if (PyDict_SetItem(dict.get(), key.get(), item.get()) < 0) throw Failure();
    }
    return dict;
}

// A value without a natural form: the wrap callable's result for a capsule of a copy.
PyRef wrapped(const CVarHandle* value, PyObject* wrap) {
    // The capsule gets a handle of its own, because the caller may release its value while Python
    // still holds the wrapped object.
    OwnedValue copy;
    checkError(cVarCopy(value, copy.out()));
    const PyRef capsule = checked(wrapValue(std::move(copy)));
    return checked(PyObject_CallFunctionObjArgs(wrap, capsule.get(), nullptr));
}

PyRef toPython(const CVarHandle* value, PyObject* wrap, int depth) {
    if (depth > maxDepth) fail(PyExc_ValueError, "value nesting exceeds 256");
    cVarTag tag{};
    checkError(cVarGetTag(value, &tag));
    // A value whose tag carries flags or a file or line goes to the wrap callable whatever its
    // type, since a plain Python object has no place for them.
    if (tag.flags != 0 || tag.file != 0 || tag.line != 0) return wrapped(value, wrap);
    switch (tag.type) {
    // PyRef drops a reference when it ends, so None needs one added first.
    case cVarTypeNull: Py_INCREF(Py_None); return PyRef(Py_None);
    case cVarTypeBool: {
        int flag = 0;
        checkError(cVarGetBool(value, &flag));
        return checked(PyBool_FromLong(flag));
    }
    case cVarTypeInteger: {
        int64_t integer = 0;
        checkError(cVarGetInteger(value, &integer));
        return checked(PyLong_FromLongLong(integer));
    }
    case cVarTypeFloat: {
        double number = 0;
        checkError(cVarGetFloat(value, &number));
        return checked(PyFloat_FromDouble(number));
    }
    case cVarTypeString: return textOf(value);
    case cVarTypeVector: return listOf(value, wrap, depth);
    case cVarTypeMap: return dictOf(value, wrap, depth);
    case cVarTypeBuffer: return bytesOf(value);
    // Sets end up here too: a Python set converted to a value comes back through the wrap
    // callable, not as a set.
    default: return wrapped(value, wrap);
    }
}

} // namespace

// Each call starts with an empty set of active containers, so nothing carries over from one
// conversion to the next.
OwnedValue toValue(PyObject* object) {
    ActiveSet active;
    return toValue(object, active, 0);
}

PyRef toPython(const CVarHandle* value, PyObject* wrap) {
    return toPython(value, wrap, 0);
}

} // namespace tessarin::python
