// CREATE TABLE and DROP TABLE: the column list with its constraints and defaults becomes the table's
// schema entry, and the change protocol of the schema journal creates or removes the stored table.
#include <algorithm>
#include <iterator>
#include <optional>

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

// The composite index of a key of several columns, when each of its columns is of an integer or text type
// (whose stored values hash alike exactly when they are equal): an "indices" element that lists its value
// column first, then its group columns in key order. The value is the last column that can be no null
// or is a text (a null has no numeric index value; a text's is its hash), so that for a key of two
// columns fixing the first selects one group of the index; without one, the last column, and the index
// then holds no row whose value is null (no key).
std::optional<cvar> keyIndexElement(const std::vector<cstr>& columns,
                                    const std::vector<const cvar*>& fields) {
    static const char* const kinds[] = {"u1", "i1", "u2", "i2", "u4", "i4", "u8", "i8", "str"};
    std::optional<size_t> value;
    for (size_t i = 0; i < fields.size(); ++i) {
        const cstr& type = static_cast<const cstr&>(fields[i]->at(cstr("type")).deref());
        if (std::find_if(std::begin(kinds), std::end(kinds), [&](const char* k) { return type == k; }) ==
            std::end(kinds))
            return std::nullopt;
        if (type == "str" || fields[i]->has("notNull")) value = i;
    }
    if (!value) value = fields.size() - 1;
    cvar::vector_t element{cvar(columns[*value])};
    for (size_t i = 0; i < columns.size(); ++i)
        if (i != *value) element.push_back(cvar(columns[i]));
    return cvar(std::move(element));
}

bool atTableConstraint(const SQL::Parser& parser) {
    for (Keyword word :
         {Keyword::Constraint, Keyword::Primary, Keyword::Unique, Keyword::Foreign, Keyword::Check})
        if (parser.peekKeyword(word)) return true;
    return false;
}

// A PRIMARY KEY or UNIQUE table constraint: its columns as written.
struct KeyConstraint {
    bool primary = false;
    std::vector<cstr> columns;
};

// Reads one table constraint. PRIMARY KEY and UNIQUE give their column list; any other constraint is
// passed over and gives nothing. Options after the column list are passed over.
std::optional<KeyConstraint> tableConstraint(SQL::Parser& parser) {
    if (parser.acceptKeyword(Keyword::Constraint)) parser.identifier();
    KeyConstraint key;
    if (parser.acceptKeyword(Keyword::Primary)) {
        parser.expectKeyword(Keyword::Key);
        key.primary = true;
    } else if (!parser.acceptKeyword(Keyword::Unique)) {
        parser.skipClause();
        return std::nullopt;
    }
    parser.expectSymbol("(");
    do {
        const cstr column = parser.identifier();
        for (const cstr& earlier : key.columns)
            if (earlier == column) sqlError("duplicate column in key: " + detail::echoText(column));
        key.columns.push_back(column);
    } while (parser.acceptSymbol(","));
    parser.expectSymbol(")");
    parser.skipClause();
    return key;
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
        } else if (depth == 0 && i > parser.position && detail::isKeyword(t, Keyword::Not) &&
                   i + 1 < parser.tokens.size() && detail::isKeyword(parser.tokens[i + 1], Keyword::Null) &&
                   !detail::isKeyword(parser.tokens[i - 1], Keyword::Is)) {
            return i;
        }
    }
    return parser.tokens.size();
}

cstr defaultClause(SQL& engine, SQL::Parser& parser, const cstr& type) {
    const uint64_t start = parser.position;
    // The expression is read on its own tokens, so that a constraint after it is not taken as an operator.
    const uint64_t end = defaultExpressionEnd(parser);
    SQL::Parser own(
        std::vector<Token>(parser.tokens.begin() + ptrdiff_t(start), parser.tokens.begin() + ptrdiff_t(end)),
        parser.schema);
    own.tokens.push_back(Token{});
    own.depth = parser.depth;
    const SQL::ParsedExpr expr = engine.parseExpression(own);
    // Words after the expression are column clauses passed over; a symbol would continue an expression
    // the reader does not know, and dropping it would store another default than the one written.
    if (own.current().kind == Token::Symbol)
        sqlError("unexpected '" + own.current().text + "' after DEFAULT expression");
    parser.position = start + own.position;
    const cstr text = detail::joinTokens(parser, start, parser.position);
    // Only a constant that fits the column is accepted; the value itself is computed per row.
    toStorage(engine.evaluator.evaluate(QueryPlanner::bindWithoutSources(expr), SQL::Row()), type);
    return text;
}

struct ColumnConstraints {
    bool notNull = false;
    bool unique = false;
    bool hasDefault = false;
    cstr defaultSql;
    bool primaryKey = false;
};

ColumnConstraints columnConstraints(SQL& engine, SQL::Parser& parser, const cstr& type) {
    ColumnConstraints c;
    while (!parser.atEnd() && !parser.peekSymbol(",") && !parser.peekSymbol(")")) {
        if (parser.acceptKeyword(Keyword::Constraint)) {
            parser.identifier();
        } else if (parser.acceptKeyword(Keyword::Not)) {
            parser.expectKeyword(Keyword::Null);
            c.notNull = true;
        } else if (parser.acceptKeyword(Keyword::Null)) {
            c.notNull = false;
        } else if (parser.acceptKeyword(Keyword::Default)) {
            c.defaultSql = defaultClause(engine, parser, type);
            c.hasDefault = true;
        } else if (parser.acceptKeyword(Keyword::Primary)) {
            parser.expectKeyword(Keyword::Key);
            c.unique = true;
            c.notNull = true;
            c.primaryKey = true;
        } else if (parser.acceptKeyword(Keyword::Unique)) {
            c.unique = true;
        } else {
            skipTokenOrGroup(parser);
        }
    }
    return c;
}

bool booleanOption(SQL::Parser& parser) {
    if (parser.acceptKeyword(Keyword::True)) return true;
    if (parser.acceptKeyword(Keyword::False)) return false;
    const cvar value = parser.literal();
    if (value.deref().tag() == cvar::Bool) return bool(value.deref());
    return toInteger(value) != 0;
}

} // namespace

void SQL::createTable(Parser& parser) {
    bool ifNotExists = false;
    if (parser.acceptKeyword(Keyword::If)) {
        parser.expectKeyword(Keyword::Not);
        parser.expectKeyword(Keyword::Exists);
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
    std::vector<cstr> names;
    std::vector<KeyConstraint> keys;
    bool primaryKey = false;
    while (!parser.acceptSymbol(")")) {
        if (atTableConstraint(parser)) {
            if (auto key = tableConstraint(parser)) keys.push_back(std::move(*key));
        } else {
            const cstr column = parser.identifier();
            const cstr type = storageType(typeName(parser));
            const ColumnConstraints c = columnConstraints(*this, parser, type);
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
            primaryKey = primaryKey || c.primaryKey;
        }
        if (!parser.acceptSymbol(",")) {
            parser.expectSymbol(")");
            break;
        }
    }
    if (fields.empty()) sqlError("CREATE TABLE requires at least one column");
    // Table constraints may name columns defined after them. A key of one column makes that column
    // UNIQUE (PRIMARY KEY: also NOT NULL), as the column form does; a longer key is kept with the table.
    cvar::vector_t uniqueKeys;
    for (const KeyConstraint& key : keys) {
        if (key.primary && primaryKey) sqlError("multiple primary keys for table: " + detail::echoText(name));
        primaryKey = primaryKey || key.primary;
        cvar::vector_t columns;
        for (const cstr& column : key.columns) {
            const auto at = std::find(names.begin(), names.end(), column);
            if (at == names.end()) sqlError("unknown column named in key: " + detail::echoText(column));
            cvar& field = fields[size_t(at - names.begin())];
            if (key.primary) field["notNull"] = true;
            if (key.columns.size() == 1) field["unique"] = true;
            columns.push_back(cvar(column));
        }
        if (columns.size() > 1) uniqueKeys.push_back(cvar(std::move(columns)));
    }
    cvar::vector_t indices;
    for (const cvar& field : fields)
        if (keyIndexed(static_cast<const cstr&>(field.at(cstr("type")).deref()), field.has("unique"),
                       field.has("notNull")))
            indices.push_back(field.at(cstr("#")));
    // Chosen once every key has set its columns' flags: a PRIMARY KEY after a UNIQUE key makes columns of
    // both NOT NULL.
    for (const KeyConstraint& key : keys) {
        if (key.columns.size() < 2) continue;
        std::vector<const cvar*> keyFields;
        for (const cstr& column : key.columns)
            keyFields.push_back(
                &fields[size_t(std::find(names.begin(), names.end(), column) - names.begin())]);
        if (std::optional<cvar> element = keyIndexElement(key.columns, keyFields))
            indices.push_back(std::move(*element));
    }
    bool big = false;
    if (parser.acceptKeyword(Keyword::With)) {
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
    if (!uniqueKeys.empty()) entry["uniqueKeys"] = cvar(std::move(uniqueKeys));
    entry["big"] = big;
    cvar newSchema = current.isMap() ? current : cvar(cvar::map_t());
    newSchema[name] = entry;
    changeSchema(newSchema, name, big, true);
}

void SQL::dropTable(Parser& parser) {
    const bool ifExists = parser.acceptKeyword(Keyword::If);
    if (ifExists) parser.expectKeyword(Keyword::Exists);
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
