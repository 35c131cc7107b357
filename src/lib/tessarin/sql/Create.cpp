// CREATE TABLE and DROP TABLE: the column list with its constraints and defaults becomes the table's
// schema entry, and the change protocol of the schema journal creates or removes the stored table.
#include "sql/SQL.h"

namespace vx::rk {

using detail::sqlError;
using detail::Token;

namespace {

// Passes over one token, or over a whole parenthesised group; stops at the end token.
void skipTokenOrGroup(SQL::Parser& parser) {
    if (!parser.peekSymbol("(")) {
        if (!parser.atEnd()) parser.advance();
        return;
    }
    int64_t depth = 0;
    while (!parser.atEnd()) {
        if (parser.peekSymbol("("))
            ++depth;
        else if (parser.peekSymbol(")"))
            --depth;
        parser.advance();
        if (depth == 0) return;
    }
}

// A PRIMARY KEY or UNIQUE column gets a unique index of the store when every stored value can be a key:
// NOT NULL (numeric indexes hold no nulls, and a unique index would take two nulls for a duplicate) and of
// an integer or text type (a float index refuses NaN, which the column accepts).
bool keyIndexed(const cstr& type, bool unique, bool notNull) {
    static const char* const kinds[] = {"u1", "i1", "u2", "i2", "u4", "i4", "u8", "i8", "str"};
    if (!unique || !notNull) return false;
    for (const char* kind : kinds)
        if (type == kind) return true;
    return false;
}

bool atTableConstraint(const SQL::Parser& parser) {
    for (const char* word : {"constraint", "primary", "unique", "foreign", "check"})
        if (parser.peekKeyword(word)) return true;
    return false;
}

// Where a DEFAULT expression starting at the parser must end: at the "," or ")" that ends the column,
// or at a NOT NULL constraint (IS NOT NULL stays a test); outside parentheses only.
uint64_t defaultExpressionEnd(const SQL::Parser& parser) {
    int64_t depth = 0;
    for (uint64_t i = parser.position; i < parser.tokens.size(); ++i) {
        const Token& t = parser.tokens[i];
        if (t.kind == Token::End) return i;
        if (detail::isSymbol(t, "(")) {
            ++depth;
        } else if (detail::isSymbol(t, ")")) {
            if (depth-- == 0) return i;
        } else if (depth == 0 && detail::isSymbol(t, ",")) {
            return i;
        } else if (depth == 0 && i > parser.position && detail::isKeyword(t, "not") &&
                   i + 1 < parser.tokens.size() && detail::isKeyword(parser.tokens[i + 1], "null") &&
                   !detail::isKeyword(parser.tokens[i - 1], "is")) {
            return i;
        }
    }
    return parser.tokens.size();
}

} // namespace

cstr SQL::defaultClause(Parser& parser, const cstr& type) {
    const uint64_t start = parser.position;
    // The expression is read on its own tokens, so that a constraint after it is not taken as an operator.
    const uint64_t end = defaultExpressionEnd(parser);
    Parser own(
        std::vector<Token>(parser.tokens.begin() + ptrdiff_t(start), parser.tokens.begin() + ptrdiff_t(end)),
        parser.schema);
    own.tokens.push_back(Token{});
    own.depth = parser.depth;
    const ValueExpr expr = parseExpression(own);
    parser.position = start + own.position;
    const cstr text = detail::joinTokens(parser, start, parser.position);
    // Only a constant that fits the column is accepted; the value itself is computed per row.
    toStorage(evaluate(expr, Row()), type);
    return text;
}

SQL::ColumnConstraints SQL::columnConstraints(Parser& parser, const cstr& type) {
    ColumnConstraints c;
    while (!parser.atEnd() && !parser.peekSymbol(",") && !parser.peekSymbol(")")) {
        if (parser.acceptKeyword("constraint")) {
            parser.identifier();
        } else if (parser.acceptKeyword("not")) {
            parser.expectKeyword("null");
            c.notNull = true;
        } else if (parser.acceptKeyword("null")) {
            c.notNull = false;
        } else if (parser.acceptKeyword("default")) {
            c.defaultSql = defaultClause(parser, type);
            c.hasDefault = true;
        } else if (parser.acceptKeyword("primary")) {
            parser.expectKeyword("key");
            c.unique = true;
            c.notNull = true;
        } else if (parser.acceptKeyword("unique")) {
            c.unique = true;
        } else {
            skipTokenOrGroup(parser);
        }
    }
    return c;
}

bool SQL::booleanOption(Parser& parser) {
    if (parser.acceptKeyword("true")) return true;
    if (parser.acceptKeyword("false")) return false;
    const cvar value = parser.literal();
    if (value.deref().tag() == cvar::Bool) return bool(value.deref());
    return toInteger(value) != 0;
}

void SQL::createTable(Parser& parser) {
    bool ifNotExists = false;
    if (parser.acceptKeyword("if")) {
        parser.expectKeyword("not");
        parser.expectKeyword("exists");
        ifNotExists = true;
    }
    const cstr name = parser.identifier();
    const cvar& current = schema.deref();
    if (current.isMap() && current.has(name.c_str())) {
        if (!ifNotExists) sqlError("table already exists: " + detail::echoText(name));
        parser.position = parser.tokens.size() - 1;
        return;
    }
    parser.expectSymbol("(");
    cvar::vector_t fields;
    cvar::vector_t indices;
    std::vector<cstr> names;
    while (!parser.acceptSymbol(")")) {
        if (atTableConstraint(parser)) {
            parser.skipClause();
        } else {
            const cstr column = parser.identifier();
            const cstr type = storageType(typeName(parser));
            const ColumnConstraints c = columnConstraints(parser, type);
            for (const cstr& earlier : names)
                if (earlier == column) sqlError("duplicate column: " + detail::echoText(column));
            names.push_back(column);
            cvar field;
            field["#"] = column;
            field["type"] = type;
            if (c.notNull) field["notNull"] = true;
            if (c.unique) field["unique"] = true;
            if (c.hasDefault) field["defaultSql"] = c.defaultSql;
            fields.push_back(std::move(field));
            if (keyIndexed(type, c.unique, c.notNull)) indices.push_back(cvar(column));
        }
        if (!parser.acceptSymbol(",")) {
            parser.expectSymbol(")");
            break;
        }
    }
    if (fields.empty()) sqlError("CREATE TABLE requires at least one column");
    bool big = false;
    if (parser.acceptKeyword("with")) {
        parser.expectSymbol("(");
        do {
            const cstr option = parser.identifier();
            parser.expectSymbol("=");
            if (option != "big") sqlError("unsupported CREATE TABLE option: " + detail::echoText(option));
            big = booleanOption(parser);
        } while (parser.acceptSymbol(","));
        parser.expectSymbol(")");
    }
    parser.expectEnd();
    cvar entry;
    entry["fields"] = cvar(std::move(fields));
    entry["indices"] = cvar(std::move(indices));
    entry["big"] = big;
    cvar newSchema = current.isMap() ? current : cvar(cvar::map_t());
    newSchema[name] = entry;
    changeSchema(newSchema, name, big, true);
}

void SQL::dropTable(Parser& parser) {
    const bool ifExists = parser.acceptKeyword("if");
    if (ifExists) parser.expectKeyword("exists");
    const cstr name = parser.identifier();
    parser.expectEnd();
    const cvar& current = schema.deref();
    if (!current.isMap() || !current.has(name.c_str())) {
        if (ifExists) return;
        sqlError("unknown table: " + detail::echoText(name));
    }
    const cvar& entry = current.at(name).deref();
    const bool big = entry.isMap() && entry.has("big") && bool(entry.at(cstr("big")).deref());
    cvar newSchema = current;
    newSchema.deref().erase(name);
    changeSchema(newSchema, name, big, false);
}

} // namespace vx::rk
