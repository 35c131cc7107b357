// The FROM list: stored tables, CTE references, derived tables and VALUES tables with their aliases,
// the JOIN syntax with ON, USING and NATURAL, and the binding of column references to joined rows.
#include <algorithm>

#include "sql/SQL.h"

namespace vx::rk {

using detail::sqlError;
using detail::Token;

namespace {

cstr textOfValue(const cvar& value) {
    const cvar& v = value.deref();
    if (v.isString()) return static_cast<const cstr&>(v);
    return v.asText();
}

bool hasKey(const cvar& map, const char* key) {
    return map.isMap() && map.has(key);
}

ValueExpr columnAt(uint64_t index, const cstr& table, const cstr& name) {
    ValueExpr node(ValueExpr::Column);
    node.table = table;
    node.column = name;
    node.columnIndex = int64_t(index);
    return node;
}

void checkDuplicateColumns(const SQL::TableInfo& info) {
    for (size_t i = 0; i < info.fields.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (info.fields[i].name == info.fields[j].name)
                sqlError("duplicate derived table column: " + info.fields[i].name);
}

} // namespace

SQL::TableInfo SQL::tableInfo(Parser& parser, const cstr& name) {
    const cvar& schemaValue = parser.schema ? parser.schema->deref() : schema.deref();
    if (!schemaValue.isMap() || !schemaValue.has(name.c_str())) sqlError("unknown table: " + name);
    const cvar& entry = schemaValue.at(name).deref();
    TableInfo info;
    info.name = name;
    if (hasKey(entry, "big")) info.big = bool(entry.at(cstr("big")).deref());
    const cvar& fields = entry.at(cstr("fields")).deref();
    info.fields.reserve(fields.size());
    for (uint64_t i = 0; i < fields.size(); ++i) {
        const cvar& f = fields[i].deref();
        FieldInfo field;
        field.name = textOfValue(f.at(cstr("#")));
        field.type = textOfValue(f.at(cstr("type")));
        if (hasKey(f, "notNull")) field.notNull = bool(f.at(cstr("notNull")).deref());
        if (hasKey(f, "unique")) field.unique = bool(f.at(cstr("unique")).deref());
        if (hasKey(f, "defaultSql")) {
            field.hasDefault = true;
            field.defaultSql = textOfValue(f.at(cstr("defaultSql")));
        }
        info.fields.push_back(std::move(field));
    }
    return info;
}

SQL::TableInfo SQL::resultTableInfo(const cstr& name, const ResultSet& result) {
    TableInfo info;
    info.name = name;
    for (size_t i = 0; i < result.names.size(); ++i) {
        FieldInfo field;
        field.name = result.names[i].empty() ? cstr("column" + std::to_string(i + 1)) : result.names[i];
        for (const FieldInfo& earlier : info.fields)
            if (earlier.name == field.name) sqlError("duplicate derived table column: " + field.name);
        field.type = i < result.types.size() ? result.types[i] : cstr("var");
        info.fields.push_back(std::move(field));
    }
    if (result.names.empty() && !result.rows.empty())
        for (size_t i = 0; i < result.rows.front().size(); ++i) {
            FieldInfo field;
            field.name = "column" + std::to_string(i + 1);
            field.type = "var";
            info.fields.push_back(std::move(field));
        }
    return info;
}

bool SQL::isJoinOrClauseWord(const Parser& parser) {
    static const char* const words[] = {"where", "group",     "having",  "order",     "limit",   "offset",
                                        "union", "intersect", "except",  "window",    "join",    "inner",
                                        "left",  "right",     "full",    "cross",     "natural", "on",
                                        "using", "fetch",     "lateral", "returning", "set",     "values"};
    const Token& t = parser.current();
    if (t.kind != Token::Word || t.quoted) return false;
    for (const char* w : words)
        if (t.text == w) return true;
    return false;
}

void SQL::sourceAlias(Parser& parser, JoinSource& source, bool required) {
    if (parser.acceptKeyword("as")) {
        source.alias = parser.identifier();
    } else if (parser.current().kind == Token::Word && !isJoinOrClauseWord(parser)) {
        source.alias = parser.identifier();
    } else if (required) {
        sqlError("derived table requires an alias");
    }
    if (!parser.peekSymbol("(")) return;
    const std::vector<cstr> aliases = columnAliases(parser);
    if (aliases.size() > source.info.fields.size())
        sqlError("derived table column alias count does not match result");
    for (size_t i = 0; i < aliases.size(); ++i) {
        for (size_t j = 0; j < i; ++j)
            if (aliases[j] == aliases[i]) sqlError("duplicate derived table column alias: " + aliases[i]);
        source.info.fields[i].name = aliases[i];
    }
    checkDuplicateColumns(source.info);
}

SQL::JoinSource SQL::derivedSource(Parser& parser, uint64_t offset) {
    const auto [first, last] = subqueryRange(parser);
    ResultSet result =
        runNested(std::vector<Token>(parser.tokens.begin() + first, parser.tokens.begin() + last));
    JoinSource source;
    source.info = resultTableInfo(cstr(), result);
    source.offset = offset;
    source.materialized = true;
    source.rows = std::move(result.rows);
    sourceAlias(parser, source, true);
    source.table = source.alias;
    source.info.name = source.alias;
    return source;
}

SQL::JoinSource SQL::fromItem(Parser& parser, SourceList& list) {
    if (parser.peekKeyword("lateral")) sqlError("LATERAL is not supported yet");
    if (parser.peekSymbol("(")) {
        const Token& next = parser.peek();
        if (!detail::isKeyword(next, "select") && !detail::isKeyword(next, "values") &&
            !detail::isKeyword(next, "with"))
            sqlError("parenthesised joins are not supported yet");
        return derivedSource(parser, list.columnCount);
    }
    JoinSource source;
    source.table = parser.identifier();
    source.offset = list.columnCount;
    bool found = false;
    for (size_t i = ctes.size(); i-- > 0;) {
        if (ctes[i].first != source.table) continue;
        source.info = resultTableInfo(source.table, ctes[i].second);
        source.materialized = true;
        source.rows = ctes[i].second.rows;
        found = true;
        break;
    }
    if (!found) source.info = tableInfo(parser, source.table);
    source.alias = source.table;
    sourceAlias(parser, source, false);
    return source;
}

void SQL::addSource(SourceList& list, JoinSource&& source, const std::vector<cstr>& usingNames) {
    for (const JoinSource& earlier : list.sources)
        if (earlier.alias == source.alias) sqlError("duplicate table alias: " + source.alias);
    source.offset = list.columnCount;
    source.merged.assign(source.info.fields.size(), false);
    const int64_t index = int64_t(list.sources.size());
    std::vector<StarColumn> own;
    for (size_t i = 0; i < source.info.fields.size(); ++i)
        own.push_back({columnAt(source.offset + i, source.alias, source.info.fields[i].name),
                       source.info.fields[i].name, index});
    std::vector<StarColumn> star;
    for (const cstr& name : usingNames) {
        // The left side's column of that name, looked up as an unqualified reference.
        ValueExpr ref(ValueExpr::Column);
        ref.column = name;
        ValueExpr left = resolveColumn(ref, list);
        size_t right = SIZE_MAX;
        for (size_t i = 0; i < source.info.fields.size(); ++i) {
            if (source.info.fields[i].name != name) continue;
            if (right != SIZE_MAX) sqlError("ambiguous USING column: " + name);
            right = i;
        }
        if (right == SIZE_MAX) sqlError("USING column is not present on right side: " + name);
        source.merged[right] = true;
        ValueExpr rightExpr = own[right].expr;
        ValueExpr mergedExpr;
        if (source.joinKind == FullJoin) {
            mergedExpr = ValueExpr(ValueExpr::Function);
            mergedExpr.function = "coalesce";
            mergedExpr.args = {left, rightExpr};
        } else {
            mergedExpr = source.joinKind == RightJoin ? rightExpr : left;
        }
        ValueExpr condition = makeComparison(ValueExpr::Op::Eq, ValueExpr(left), ValueExpr(rightExpr));
        if (source.condition) {
            ValueExpr both(ValueExpr::And);
            both.left = source.condition;
            both.right = shareExpr(std::move(condition));
            source.condition = shareExpr(std::move(both));
        } else {
            source.condition = shareExpr(std::move(condition));
        }
        star.push_back({mergedExpr, name, -1});
        // The left side's column leaves unqualified lookup; the merged one answers for it.
        for (auto it = list.usingColumns.begin(); it != list.usingColumns.end();)
            it = it->first == name ? list.usingColumns.erase(it) : it + 1;
        for (JoinSource& earlier : list.sources)
            for (size_t i = 0; i < earlier.info.fields.size(); ++i)
                if (earlier.info.fields[i].name == name) earlier.merged[i] = true;
        list.usingColumns.emplace_back(name, mergedExpr);
    }
    for (StarColumn& column : list.star)
        if (std::find(usingNames.begin(), usingNames.end(), column.name) == usingNames.end())
            star.push_back(std::move(column));
    for (size_t i = 0; i < own.size(); ++i)
        if (!source.merged[i]) star.push_back(std::move(own[i]));
    list.star = std::move(star);
    list.columnCount += source.info.fields.size();
    list.sources.push_back(std::move(source));
}

SQL::SourceList SQL::fromClause(Parser& parser) {
    SourceList list;
    addSource(list, fromItem(parser, list), {});
    for (;;) {
        uint32_t kind = 0;
        bool natural = false;
        if (parser.acceptSymbol(",")) {
            kind = CrossJoin;
        } else {
            natural = parser.acceptKeyword("natural");
            if (parser.acceptKeyword("cross")) {
                kind = CrossJoin;
            } else if (parser.acceptKeyword("inner")) {
                kind = InnerJoin;
            } else if (parser.acceptKeyword("left")) {
                parser.acceptKeyword("outer");
                kind = LeftJoin;
            } else if (parser.acceptKeyword("right")) {
                parser.acceptKeyword("outer");
                kind = RightJoin;
            } else if (parser.acceptKeyword("full")) {
                parser.acceptKeyword("outer");
                kind = FullJoin;
            } else if (parser.peekKeyword("join")) {
                kind = InnerJoin;
            } else if (natural) {
                sqlError("NATURAL requires JOIN");
            } else {
                break;
            }
            parser.expectKeyword("join");
        }
        JoinSource source = fromItem(parser, list);
        source.joinKind = kind;
        std::vector<cstr> usingNames;
        bool onCondition = false;
        if (kind != CrossJoin && natural) {
            for (const FieldInfo& field : source.info.fields) {
                bool onLeft = false;
                for (const StarColumn& column : list.star)
                    if (column.name == field.name) onLeft = true;
                if (onLeft && std::find(usingNames.begin(), usingNames.end(), field.name) == usingNames.end())
                    usingNames.push_back(field.name);
            }
        } else if (kind != CrossJoin && parser.acceptKeyword("using")) {
            parser.expectSymbol("(");
            do {
                const cstr name = parser.identifier();
                if (std::find(usingNames.begin(), usingNames.end(), name) != usingNames.end())
                    sqlError("ambiguous USING column: " + name);
                bool onLeft = false;
                for (const StarColumn& column : list.star)
                    if (column.name == name) onLeft = true;
                if (!onLeft) sqlError("USING column is not present on left side: " + name);
                usingNames.push_back(name);
            } while (parser.acceptSymbol(","));
            parser.expectSymbol(")");
        } else if (kind != CrossJoin) {
            parser.expectKeyword("on");
            onCondition = true;
        }
        if (!onCondition) {
            addSource(list, std::move(source), usingNames);
            continue;
        }
        addSource(list, std::move(source), {});
        ValueExpr condition = parseExpression(parser);
        bindExpression(condition, list);
        list.sources.back().condition = shareExpr(std::move(condition));
    }
    return list;
}

ValueExpr SQL::resolveColumn(const ValueExpr& node, const SourceList& list) {
    if (!node.table.empty()) {
        for (const JoinSource& source : list.sources) {
            if (source.alias != node.table) continue;
            for (size_t i = 0; i < source.info.fields.size(); ++i)
                if (source.info.fields[i].name == node.column)
                    return columnAt(source.offset + i, source.alias, node.column);
            sqlError("unknown column: " + node.table + "." + node.column);
        }
        sqlError("unknown column: " + node.table + "." + node.column);
    }
    for (const auto& [name, expr] : list.usingColumns)
        if (name == node.column) return expr;
    const ValueExpr* found = nullptr;
    ValueExpr candidate;
    for (const JoinSource& source : list.sources)
        for (size_t i = 0; i < source.info.fields.size(); ++i) {
            if (source.info.fields[i].name != node.column || source.merged[i]) continue;
            if (found) sqlError("ambiguous column: " + node.column);
            candidate = columnAt(source.offset + i, source.alias, node.column);
            found = &candidate;
        }
    if (!found) sqlError("unknown column: " + node.column);
    return candidate;
}

void SQL::markColumns(const ValueExpr& node, std::vector<bool>& used) {
    if (node.kind == ValueExpr::Column && node.columnIndex >= 0 && uint64_t(node.columnIndex) < used.size())
        used[size_t(node.columnIndex)] = true;
    for (const ValueExpr& arg : node.args)
        markColumns(arg, used);
    for (const std::shared_ptr<ValueExpr>* link : {&node.left, &node.right, &node.escape})
        if (*link) markColumns(**link, used);
}

void SQL::bindExpression(ValueExpr& node, const SourceList& list) {
    if (node.kind == ValueExpr::Column) {
        node = resolveColumn(node, list);
        return;
    }
    if (node.kind == ValueExpr::ScalarSubquery || node.kind == ValueExpr::Exists ||
        node.kind == ValueExpr::RowIn || !node.subquerySql.empty())
        sqlError("subqueries are not supported yet");
    for (ValueExpr& arg : node.args)
        bindExpression(arg, list);
    // Links are shared with copies: the bound tree gets nodes of its own.
    for (std::shared_ptr<ValueExpr>* link : {&node.left, &node.right, &node.escape})
        if (*link) {
            ValueExpr copy = **link;
            bindExpression(copy, list);
            *link = shareExpr(std::move(copy));
        }
}

} // namespace vx::rk
