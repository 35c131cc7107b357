// The FROM list: stored tables, CTE references, derived tables and VALUES tables with their aliases,
// and the JOIN syntax with ON, USING and NATURAL.
#include <algorithm>

#include "sql/SQL.h"

namespace vx::rk {

using detail::sqlError;
using detail::Token;

namespace {

// Both shapes of a schema entry end up as text: a string value is returned as it stands, and any
// other kind goes through asText().
cstr textOfValue(const cvar& value) {
    const cvar& v = value.deref();
    if (v.isString()) return static_cast<const cstr&>(v);
    return v.asText();
}

// A value that is not a map answers false, so optional keys can be tested without checking the
// entry's shape first.
bool hasKey(const cvar& map, const char* key) {
    return map.isMap() && map.has(key);
}

// "var" is the type that resultTableInfo and lateralTableInfo give a column whose type the result
// or plan does not supply. One such column is enough to set a source's typesFromRows.
bool hasUnknownType(const SQL::TableInfo& info) {
    return std::any_of(info.fields.begin(), info.fields.end(),
                       [](const SQL::FieldInfo& field) { return field.type == "var"; });
}

// Builds an already resolved reference. The index is the column's place in the whole joined row,
// not within its own table: with a source at offset 3, its second column gets index 4.
ValueExpr columnAt(uint64_t index, const cstr& table, const cstr& name) {
    ValueExpr node(ValueExpr::Column);
    node.table = table;
    node.column = name;
    node.columnIndex = int64_t(index);
    return node;
}

} // namespace

// Looks in the parser's schema when it carries one and in the engine's own otherwise. A missing
// name is an error here, so callers must have ruled out CTE names before asking; fromItem does so.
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
    // Keys are stored by column name in the schema but kept as field positions in the result. For
    // fields id, name, city, the key (city, id) becomes {2, 0}, in the key's own order. This has
    // to follow the field loop, because the positions are looked up in the finished list.
    if (hasKey(entry, "uniqueKeys")) {
        const cvar& keys = entry.at(cstr("uniqueKeys")).deref();
        for (uint64_t k = 0; k < keys.size(); ++k) {
            const cvar& names = keys[k].deref();
            std::vector<uint64_t> key;
            for (uint64_t i = 0; i < names.size(); ++i) {
                const cstr column = textOfValue(names[i]);
                uint64_t p = 0;
                while (p < info.fields.size() && info.fields[p].name != column)
                    ++p;
                if (p == info.fields.size())
                    sqlError("unknown column in key of table " + name + ": " + column);
                key.push_back(p);
            }
            info.uniqueKeys.push_back(std::move(key));
        }
    }
    return info;
}

// Describes a computed result as if it were a table. Unnamed columns are numbered from 1, and a
// generated name counts as a duplicate like any other: the names "column2" and "" are refused,
// since the second would also become column2.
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
    // Without a header the column count comes from the first row, and each column has type var.
    // With neither names nor rows the table has no columns at all.
    if (result.names.empty() && !result.rows.empty())
        for (size_t i = 0; i < result.rows.front().size(); ++i) {
            FieldInfo field;
            field.name = "column" + std::to_string(i + 1);
            field.type = "var";
            info.fields.push_back(std::move(field));
        }
    return info;
}

// Tells sourceAlias which bare words cannot be an alias. In "from a left join b" the word left
// must stay a join word instead of naming a. A quoted word is not held back, so a table may still
// be aliased "left" in quotes.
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

void SQL::checkDuplicateColumns(const TableInfo& info, const char* what) {
    for (size_t i = 0; i < info.fields.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (info.fields[i].name == info.fields[j].name)
                sqlError("duplicate " + cstr(what) + " column: " + info.fields[i].name);
}

// Reads the optional alias and then an optional parenthesised column list, which is returned for
// renameColumns. After AS the next identifier is taken without the word check. A null `what` makes
// the alias optional and leaves source.alias untouched, so the caller must set its default
// beforehand; otherwise `what` names the construct in the error.
std::vector<cstr> SQL::sourceAlias(Parser& parser, JoinSource& source, const char* what) {
    if (parser.acceptKeyword("as")) {
        source.alias = parser.identifier();
    } else if (parser.current().kind == Token::Word && !isJoinOrClauseWord(parser)) {
        source.alias = parser.identifier();
    } else if (what) {
        sqlError(cstr(what) + " requires an alias");
    }
    if (!parser.peekSymbol("(")) return {};
    const std::vector<cstr> aliases = columnAliases(parser);
    for (size_t i = 0; i < aliases.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (aliases[j] == aliases[i]) sqlError("duplicate derived table column alias: " + aliases[i]);
    return aliases;
}

// Aliases rename the leading columns and may be fewer than the fields: x, y over a, b, c gives x,
// y, c. The duplicate check runs after renaming, so an alias that equals a remaining name is
// caught as well, such as the single alias c over a, b, c.
void SQL::renameColumns(JoinSource& source, const std::vector<cstr>& aliases) {
    if (aliases.empty()) return;
    if (aliases.size() > source.info.fields.size())
        sqlError("derived table column alias count does not match result");
    for (size_t i = 0; i < aliases.size(); ++i)
        source.info.fields[i].name = aliases[i];
    checkDuplicateColumns(source.info, "derived table");
}

// Handles both derived tables and VALUES tables; `what` only changes the wording of the
// missing-alias error. The alias is read before the nested statement is planned or run, so that
// error comes first.
SQL::JoinSource SQL::derivedSource(Parser& parser, uint64_t offset, const char* what) {
    const auto [first, last] = subqueryRange(parser);
    JoinSource source;
    const std::vector<cstr> aliases = sourceAlias(parser, source, what);
    // The nested statement cannot see the enclosing query's columns.
    std::vector<Token> tokens(parser.tokens.begin() + ptrdiff_t(first),
                              parser.tokens.begin() + ptrdiff_t(last));
    // With pendingRows set, the nested statement is only planned, and the columns come from the
    // plan's names and types. Otherwise it runs at once and its rows are kept in the source. The
    // plan must be read before `rows` is moved into the source.
    if (pendingRows) {
        std::shared_ptr<StatementRows> rows = planStatementRows(tokens);
        ResultSet header;
        header.names = rows->plan.names;
        header.types = rows->plan.types;
        source.info = resultTableInfo(cstr(), header);
        source.unknownTypes = unknownTypes(rows->plan);
        source.statementRows = std::move(rows);
        source.typesFromRows = hasUnknownType(source.info);
    } else {
        ResultSet result = runNested(tokens);
        source.info = resultTableInfo(cstr(), result);
        source.rows = std::move(result.rows);
    }
    source.offset = offset;
    source.materialized = true;
    renameColumns(source, aliases);
    // The table is described under an empty name first, because the columns are settled before the
    // alias is applied. From here on the alias serves as table name too.
    source.table = source.alias;
    source.info.name = source.alias;
    return source;
}

SQL::JoinSource SQL::valuesSource(Parser& parser, uint64_t offset) {
    return derivedSource(parser, offset, "VALUES table");
}

// Unlike resultTableInfo, this does not refuse duplicate names while collecting them. The check
// comes after renaming, so two columns both called a are accepted when the aliases tell them
// apart. The alias list must match the column count exactly; a shorter list is refused here,
// though renameColumns allows it.
SQL::TableInfo SQL::lateralTableInfo(const cstr& alias, const QueryPlan& plan,
                                     const std::vector<cstr>& aliases) {
    TableInfo info;
    info.name = alias;
    info.fields.reserve(plan.names.size());
    for (size_t i = 0; i < plan.names.size(); ++i) {
        FieldInfo field;
        field.name = plan.names[i].empty() ? cstr("column" + std::to_string(i + 1)) : plan.names[i];
        field.type = i < plan.types.size() ? plan.types[i] : cstr("var");
        info.fields.push_back(std::move(field));
    }
    if (!aliases.empty()) {
        if (aliases.size() != info.fields.size())
            sqlError("lateral column alias count does not match result");
        for (size_t i = 0; i < aliases.size(); ++i)
            info.fields[i].name = aliases[i];
    }
    checkDuplicateColumns(info, "lateral table");
    return info;
}

// Only a SELECT directly after the parenthesis is accepted, so VALUES and WITH are refused.
// Passing `list` to planNested is what lets the query name columns of earlier sources;
// derivedSource passes no such list.
SQL::JoinSource SQL::lateralSource(Parser& parser, const SourceList& list) {
    if (!parser.peekSymbol("(") || !detail::isKeyword(parser.peek(), "select"))
        sqlError("LATERAL requires a derived SELECT source");
    const auto [first, last] = subqueryRange(parser);
    JoinSource source;
    const std::vector<cstr> aliases = sourceAlias(parser, source, "lateral derived table");
    // Bound once against every source before it; run for each left row.
    auto plan = std::make_shared<const QueryPlan>(planNested(
        std::vector<Token>(parser.tokens.begin() + ptrdiff_t(first), parser.tokens.begin() + ptrdiff_t(last)),
        &list));
    source.info = lateralTableInfo(source.alias, *plan, aliases);
    source.table = source.alias;
    source.offset = list.columnCount;
    source.materialized = true;
    source.lateral = true;
    source.typesFromRows = hasUnknownType(source.info);
    source.lateralSql = detail::joinTokens(parser, first, last);
    source.lateralPlan = std::move(plan);
    return source;
}

// Reads one item without adding it to the list. The caller does that through addSource, after it
// has set the join kind.
SQL::JoinSource SQL::fromItem(Parser& parser, SourceList& list) {
    if (parser.acceptKeyword("lateral")) return lateralSource(parser, list);
    if (parser.peekSymbol("(")) {
        // The token after the parenthesis decides the form: VALUES, or SELECT and WITH for a
        // derived table. Anything else would have to be a joined group, which is refused.
        const Token& next = parser.peek();
        if (detail::isKeyword(next, "values")) return valuesSource(parser, list.columnCount);
        if (!detail::isKeyword(next, "select") && !detail::isKeyword(next, "with"))
            sqlError("parenthesised joins are not supported yet");
        return derivedSource(parser, list.columnCount, "derived table");
    }
    JoinSource source;
    source.table = parser.identifier();
    source.offset = list.columnCount;
    bool found = false;
    // Both CTE lists are searched from the back, so the latest definition of a name wins, and
    // planned CTEs come before computed ones. The stored schema is asked last, which lets a CTE
    // hide a stored table of the same name.
    for (size_t i = plannedCtes.size(); i-- > 0 && !found;) {
        if (plannedCtes[i].name != source.table) continue;
        source.info = resultTableInfo(source.table, plannedCtes[i].header);
        source.materialized = true;
        source.statementRows = plannedCtes[i].rows;
        source.typesFromRows = hasUnknownType(source.info);
        source.unknownTypes = plannedCtes[i].unknownTypes;
        found = true;
    }
    for (size_t i = ctes.size(); i-- > 0 && !found;) {
        if (ctes[i].first != source.table) continue;
        source.info = resultTableInfo(source.table, ctes[i].second);
        source.materialized = true;
        source.rows = ctes[i].second.rows;
        found = true;
        break;
    }
    if (!found) source.info = tableInfo(parser, source.table);
    // The table's own name is the default alias. It must be set before sourceAlias runs, because
    // that call overwrites it only when the statement gives an alias.
    source.alias = source.table;
    renameColumns(source, sourceAlias(parser, source, nullptr));
    return source;
}

// Starts the source list of a nested query with descriptions of the first `count` enclosing
// sources. columnCount ends after the last one copied, so the nested query's own columns follow
// them: with outer sources of 3 and 2 columns and a count of 1, the first new column has index 3.
SQL::SourceList SQL::nestedSources(const SourceList& outer, size_t count) {
    SourceList list;
    list.sources.reserve(count);
    for (size_t i = 0; i < count && i < outer.sources.size(); ++i) {
        JoinSource copy;
        const JoinSource& s = outer.sources[i];
        // The enclosing level's rows come with the outer row; only the description is needed here.
        copy.table = s.table;
        copy.alias = s.alias;
        copy.info = s.info;
        copy.offset = s.offset;
        copy.joinKind = s.joinKind;
        copy.materialized = true;
        copy.typesFromRows = s.typesFromRows;
        copy.unknownTypes = s.unknownTypes;
        copy.statementRows = s.statementRows;
        copy.merged = s.merged;
        list.columnCount = s.offset + s.info.fields.size();
        list.sources.push_back(std::move(copy));
    }
    // Sources below `scope` belong to enclosing levels; addSource looks only from there on for
    // duplicate aliases and merged columns. The outer USING columns are appended nearest level
    // first. The star list is not carried over, so it will hold only the nested query's own
    // columns.
    list.scope = list.sources.size();
    list.outerUsing = outer.usingColumns;
    list.outerUsing.insert(list.outerUsing.end(), outer.outerUsing.begin(), outer.outerUsing.end());
    return list;
}

// Appends a source and keeps three things in step: the joined row's column count, the columns that
// a star expands to, and the merged USING columns. Names in usingNames must be distinct;
// fromClause sees to that. Each one adds an equality to the join condition.
void SQL::addSource(SourceList& list, JoinSource&& source, const std::vector<cstr>& usingNames) {
    // Enclosing levels' aliases may be used again.
    for (size_t i = list.scope; i < list.sources.size(); ++i)
        if (list.sources[i].alias == source.alias) sqlError("duplicate table alias: " + source.alias);
    source.offset = list.columnCount;
    source.merged.assign(source.info.fields.size(), false);
    const int64_t index = int64_t(list.sources.size());
    std::vector<StarColumn> own;
    own.reserve(source.info.fields.size());
    for (size_t i = 0; i < source.info.fields.size(); ++i)
        own.push_back({columnAt(source.offset + i, source.alias, source.info.fields[i].name),
                       source.info.fields[i].name, index});
    // The new star order is merged columns first, then the remaining left columns, then the
    // remaining right ones. For a(id, x) joined to b(id, y) using id, it is id, x, y, while the
    // joined row itself still has four columns.
    std::vector<StarColumn> star;
    star.reserve(list.star.size() + own.size());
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
        // The merged value must come from the side that has a row. A right join can leave the left
        // side null, so it takes the right column; a full join can miss either side, so it takes
        // the first one that is not null. Other joins take the left column.
        if (source.joinKind == FullJoin) {
            mergedExpr = ValueExpr(ValueExpr::Function);
            mergedExpr.function = "coalesce";
            mergedExpr.args = {left, rightExpr};
        } else {
            mergedExpr = source.joinKind == RightJoin ? rightExpr : left;
        }
        ValueExpr condition = makeComparison(ValueExpr::Op::Eq, ValueExpr(left), ValueExpr(rightExpr));
        // Several names build up a chain of ANDs, the conditions so far on the left and the new
        // equality on the right.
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
        // Marks the column in the earlier sources of this level too, and the older merged entry
        // was erased just above. A name merged by two joins in a row therefore has a single entry
        // in usingColumns, the newest.
        for (size_t k = list.scope; k < list.sources.size(); ++k) {
            JoinSource& earlier = list.sources[k];
            for (size_t i = 0; i < earlier.info.fields.size(); ++i)
                if (earlier.info.fields[i].name == name) earlier.merged[i] = true;
        }
        list.usingColumns.emplace_back(name, mergedExpr);
    }
    for (StarColumn& column : list.star)
        if (std::find(usingNames.begin(), usingNames.end(), column.name) == usingNames.end())
            star.push_back(std::move(column));
    for (size_t i = 0; i < own.size(); ++i)
        if (!source.merged[i]) star.push_back(std::move(own[i]));
    list.star = std::move(star);
    // The count must be raised before the source is moved into the list, because its field list is
    // read here.
    list.columnCount += source.info.fields.size();
    list.sources.push_back(std::move(source));
}

// Reads the first item and then joins from left to right until no comma or join word follows. Each
// new item is read against the list built so far, which is how a LATERAL source sees those before
// it.
void SQL::fromClause(Parser& parser, SourceList& list) {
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
                // "join" is only peeked at here, because the expectKeyword after the chain
                // consumes it for every spelled-out join.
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
        // A lateral source is run for each left row, so there are no right rows of its own to keep
        // when no left row matches, as RIGHT and FULL would need.
        if (source.lateral && (kind == RightJoin || kind == FullJoin))
            sqlError("a LATERAL source can only be joined by INNER, CROSS or LEFT JOIN");
        std::vector<cstr> usingNames;
        bool onCondition = false;
        // NATURAL is turned into a USING list: the right source's column names that also occur
        // among the left star columns, in the right source's order. If none are shared the list
        // stays empty and the join gets no condition.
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
        // With ON the source is added before the condition is read, so that the condition can name
        // its columns as well as those to its left. The bound condition then goes to the last
        // source, which is the one just added.
        addSource(list, std::move(source), {});
        ValueExpr condition = parseExpression(parser);
        bindExpression(condition, list);
        list.sources.back().condition = shareExpr(std::move(condition));
    }
}

} // namespace vx::rk
