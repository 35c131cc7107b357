// The database forms after a table and ":": `get` looks up one row by an index value; `forward`,
// `backward` and `query` run a body for each row of a traversal.
#include <cctype>

#include "kx/KXParser_.h"

namespace vx {

// Reads `(row; Index(value))` with an optional `; field, ...` before the closing parenthesis. For
// example `(u; Id(5); name)` becomes DBGet(null, u, Id(5), [Name]); the first argument stays null
// here.
cvar KXParser_::dbGet() {
    expect('(');
    skip();
    if (!nameStartAt(pos_)) error("expected database row variable");
    token(declaredNameToken, 0);
    cstr row = name<false>(false);
    skip();
    expect(';');
    skip();
    cvar specifier = expr<false>(false, false, false, false, false, false, false);
    // The index has to arrive wrapped in a one-argument Call; the wrapper is dropped, so the node
    // holds Id(5) itself.
    if (!specifier.isFunc("Call", 1)) error("expected index get specifier with a value");
    cvar index = specifier.asFunction().args[0];
    if (!index.isFunction() || index.asFunction().args.empty())
        error("expected index get specifier with a value");
    skip();
    cvar::vector_t fields;
    // A ")" here leaves the field vector empty. After ";" the closing parenthesis is consumed by
    // dbFields, so none is expected afterwards.
    if (!accept(')')) {
        expect(';');
        fields = dbFields();
    }
    return cvar(
        cvar::cfunc("DBGet", cvar(), cvar::csym(std::move(row)), std::move(index), cvar(std::move(fields))));
}

cvar KXParser_::dbTraverse(cstr&& kind) {
    expect('(');
    skip();
    cvar index;
    cvar::vector_t fields;
    if (accept(')')) {
        // no index and no fields
    } else if (atEnd() || !std::isupper(static_cast<unsigned char>(peek()))) {
        // The case of the first letter decides: `(name)` starts a field list, while `(Age; name)`
        // starts with an index.
        fields = dbFields();
    } else {
        cvar specifier = expr<false>(false, false, false, false, false, false, false);
        // A bare name such as `Age` becomes a function without arguments, so from here on the
        // index is either null or a function, as the query check needs.
        if (specifier.isFunc("Call", 1) && specifier.asFunction().args[0].isFunction())
            index = specifier.asFunction().args[0];
        else if (specifier.isSymbol())
            index = cvar(cvar::cfunc(specifier.deref().sym_->name));
        else
            error("expected index traversal specifier");
        skip();
        if (!accept(')')) {
            expect(';');
            fields = dbFields();
        }
    }
    // This has to read the kind before it is moved into the node.
    if (kind == "query" && (index.isNull() || index.asFunction().args.empty()))
        error("query requires an index and value or range");
    cvar::cfunc body = scope<HostFunction>();
    // A body that runs to its end returns true. The Ret is stamped after the body is parsed, so it
    // carries the line where the body ended, and the rehash follows the push because the push
    // changes the arguments.
    cvar done(cvar::cfunc("Ret", true));
    stampNode(done, line_);
    body.push(std::move(done));
    body.rehash();
    return cvar(cvar::cfunc("DBTraverse", cvar::csym(std::move(kind)), cvar(), std::move(index),
                            cvar(std::move(fields)), cvar(std::move(body))));
}

// Reads names up to and including ")", so `()` gives an empty vector.
cvar::vector_t KXParser_::dbFields() {
    cvar::vector_t fields;
    for (;;) {
        skip();
        if (accept(')')) return fields;
        if (!nameStartAt(pos_)) error("expected database field name or ')'");
        token(wordToken, 0);
        cstr field = name<false>(false);
        // The first letter is raised, so `name` is stored as `Name`. The cast matters because
        // toupper is undefined for negative char values.
        field[0] = char(std::toupper(static_cast<unsigned char>(field[0])));
        fields.push_back(cvar(cvar::csym(std::move(field))));
        skip();
        if (accept(',')) {
            skip();
            // Without this test the next turn would accept the ")" of `(a, )`.
            if (!nameStartAt(pos_)) error("expected database field name");
        }
    }
}

} // namespace vx
