// Kept plans of top-level queries and the engine's open table handles.
#include "sql/PreparedQueries.h"

#include <algorithm>
#include <utility>

#include "sql/run/IndexedSource.h"
#include "sql/run/SubqueryCache.h"

namespace vx::rk {

using detail::Token;

// Lets a repeated top-level statement skip planning. prepareQuery plans and runs a statement, then
// keeps the plan under preparedKey's key when nothing in it hangs on a bound value. runPrepared
// finds that plan again, checks that the schema generation and table sizes still fit, and runs it
// with the new marker values in force. A schema change passes through forgetPrepared, which raises
// the generation and drops plans and open table handles together. The same handles supply the row
// counts that decide whether a plan is out of date.
std::string preparedKey(const SQL& engine, const cstr& script, const CVector<cvar>* params) {
    std::string key(script);
    key += '\0';
    // Subqueries are bound with or without their result caches.
    key += engine.cacheSubqueries ? 'c' : 'n';
    // Access paths are chosen with index access on or off.
    key += engine.indexAccess ? 'i' : 's';
    // Null params and an empty parameter list give different keys, because the second still adds
    // the 'B'.
    if (!params) return key;
    key += 'B';
    for (const cvar& param : *params) {
        const cvar& v = param.deref();
        // The kind of a value enters the key but not the value, so `a = ?` run with 1 and then
        // with 2 shares one plan, while a run with a string gets its own.
        key += char('a' + v.tag());
        // true and false are two words, read by different rules outside plain literals.
        if (v.tag() == cvar::Bool) key += v.b_ ? 't' : 'f';
    }
    return key;
}

bool preparable(const SQL& engine, const std::vector<Token>& tokens) {
    // Nested and collected runs are refused here just as runPrepared refuses them.
    return engine.keepPlans && engine.nestedDepth == 0 && !engine.collector && !tokens.empty() &&
           (detail::isKeyword(tokens[0], Keyword::Select) || detail::isKeyword(tokens[0], Keyword::Update) ||
            detail::isKeyword(tokens[0], Keyword::Delete) ||
            // A WITH before INSERT, UPDATE or DELETE runs as those statements do, never kept.
            (detail::isKeyword(tokens[0], Keyword::With) && detail::isQuery(tokens)));
}

namespace {

// Empties a kept plan's subquery caches when its run ends, however it ends.
struct CachesEmptied {
    const std::vector<std::function<void()>>& clears;
    ~CachesEmptied() {
        for (const std::function<void()>& clear : clears)
            clear();
    }
};

} // namespace

namespace {

// Both limits must be passed. Going from 10 rows to 70 differs by 60 and is no drift; 100 to 200
// is exactly the factor and is no drift either; 100 to 201 is.
bool rowCountsDrifted(SQL& engine, const std::vector<SQL::PlannedRowCount>& counts) {
    for (const SQL::PlannedRowCount& planned : counts) {
        const uint64_t now = engine.tableRowCount(planned.table, planned.big);
        const uint64_t low = std::min(now, planned.rows), high = std::max(now, planned.rows);
        if (high - low > PreparedQueries::kDriftRows && high > low * PreparedQueries::kDriftFactor)
            return true;
    }
    return false;
}

} // namespace

bool SQL::runPrepared(const cstr& script, const CVector<cvar>* params) {
    if (!prepared || prepared->plans.empty() || nestedDepth > 0 || collector) return false;
    // Only SELECT, WITH, UPDATE and DELETE statements are kept: other texts, long INSERTs among them, are
    // not looked up.
    const size_t start = script.find_first_not_of(" \t\r\n");
    if (start == cstr::npos) return false;
    // Setting bit 0x20 folds ASCII capitals to small letters and leaves '-' as it is, so a script
    // that opens with a "--" comment is looked up too.
    switch (script[start] | 0x20) {
    case 's':
    case 'w':
    case 'u':
    case 'd':
    case '-': break;
    default: return false;
    }
    const std::string key = preparedKey(*this, script, params);
    const auto found = prepared->plans.find(key);
    if (found == prepared->plans.end()) return false;
    // This shared copy keeps the plan alive even if recoverSchemaChange or the run itself empties
    // the map.
    const std::shared_ptr<const PreparedQueries::Plan> kept = found->second;
    std::vector<cvar> values = params ? markerValues(kept->markers, *params) : std::vector<cvar>();
    recoverSchemaChange();
    if (kept->schemaGeneration != schemaGeneration || rowCountsDrifted(*this, kept->rowCounts)) {
        // Erased by key, since recoverSchemaChange may have cleared the map and left `found`
        // invalid.
        if (prepared) prepared->plans.erase(key);
        return false;
    }
    ++statementSerial;
    ++preparedRuns;
    ResultSet result;
    {
        BoundValues bound(*this, std::move(values));
        CachesEmptied emptied{kept->cacheClears};
        result = kept->plan.run(Row());
    }
    // By now the scope above has put back the previous parameterValues and emptied the plan's
    // caches, so delivery runs without this statement's state.
    deliverResult(result);
    return true;
}

void SQL::prepareQuery(std::string key, std::vector<Token>&& tokens, std::vector<uint32_t> markers,
                       std::vector<cvar> values) {
    // A pending change can replace the schema, so it is settled before the parser takes the
    // schema's address and the generation is noted.
    recoverSchemaChange();
    Parser parser(std::move(tokens), &schema);
    struct Planning {
        Preparing& slot;
        Preparing saved;
        ~Planning() { slot = std::move(saved); }
    } planning{preparing,
               std::exchange(preparing, Preparing{true, std::vector<bool>(markers.size()), false, {}, {}})};
    const uint64_t generation = schemaGeneration;
    const uint64_t runsBefore = nestedRuns;
    ++statementSerial;
    ResultSet result;
    bool keep = false;
    std::shared_ptr<PreparedQueries::Plan> made;
    {
        BoundValues bound(*this, std::move(values));
        QueryPlan plan = planStatement(parser);
        // Reading a marker's value is harmless once planning is over, so parameterValue stops
        // recording it before the plan runs.
        preparing.active = false;
        result = plan.run(Row());
        parser.expectEnd();
        // A plan is kept if planning read no marker value, no nested statement ran, the schema
        // stayed the same and each marker was noted as a literal. `ORDER BY ?` fails the first
        // test, because the value picks the sort column.
        keep =
            !preparing.valueUsed && nestedRuns == runsBefore && generation == schemaGeneration &&
            std::all_of(preparing.literals.begin(), preparing.literals.end(), [](bool read) { return read; });
        if (keep) {
            // The first run has filled the caches; they are emptied before the plan is stored, as
            // CachesEmptied does after later runs.
            for (const std::function<void()>& clear : preparing.cacheClears)
                clear();
            made = std::make_shared<PreparedQueries::Plan>(
                PreparedQueries::Plan{std::move(plan), std::move(markers), generation,
                                      std::move(preparing.cacheClears), std::move(preparing.rowCounts)});
        }
    }
    if (keep) {
        if (!prepared) prepared = std::make_unique<PreparedQueries>();
        if (prepared->plans.size() >= PreparedQueries::kMaxPlans) prepared->plans.clear();
        prepared->plans[std::move(key)] = std::move(made);
    }
    deliverResult(result);
}

// The generation rises even when nothing is kept, so that a prepareQuery under way sees its plan
// is stale. References handed out by tableHandle32 and tableHandle64 end here.
void SQL::forgetPrepared() {
    ++schemaGeneration;
    if (!prepared) return;
    prepared->plans.clear();
    prepared->tables32.clear();
    prepared->tables64.clear();
}

const cvar& SQL::parameterValue(const ValueExpr& node) {
    if (preparing.active) preparing.valueUsed = true;
    const size_t marker = size_t(node.parameter);
    // A marker outside the current values, a negative one included since it turns into a huge
    // size_t, falls back to the value in the node.
    return marker < parameterValues.size() ? parameterValues[marker] : node.value;
}

void SQL::noteParameterLiteral(int32_t marker) {
    if (preparing.active && size_t(marker) < preparing.literals.size())
        preparing.literals[size_t(marker)] = true;
}

namespace {

// The kept handle of the table, opened the first time it is asked for.
template <class K>
CVarTable<K>& keptHandle(std::map<cstr, std::unique_ptr<CVarTable<K>>>& handles, CDatabase& database,
                         const cvar& schema, const cstr& table) {
    const auto found = handles.find(table);
    if (found != handles.end()) return *found->second;
    std::unique_ptr<CVarTable<K>> opened(CVarTable<K>::open(database, schema, table));
    // The map holds pointers, so a returned reference stays good while further handles are added.
    return *handles.emplace(table, std::move(opened)).first->second;
}

} // namespace

CVarTable<unsigned int>& SQL::tableHandle32(const cstr& table) {
    if (!prepared) prepared = std::make_unique<PreparedQueries>();
    return keptHandle(prepared->tables32, database, schema, table);
}

CVarTable<unsigned long long>& SQL::tableHandle64(const cstr& table) {
    if (!prepared) prepared = std::make_unique<PreparedQueries>();
    return keptHandle(prepared->tables64, database, schema, table);
}

uint64_t SQL::tableRowCount(const cstr& table, bool big) {
    return big ? tableHandle<unsigned long long>(table).count_() : tableHandle<unsigned int>(table).count_();
}

std::shared_ptr<IndexProbe> SQL::planIndexProbe(const JoinSource& source,
                                                const std::vector<const ValueExpr*>& conjuncts) {
    return IndexedSource::plan(*this, source, conjuncts);
}

std::optional<bool> SQL::probeExists(const JoinSource& source, const IndexProbe& probe,
                                     const detail::Row& outer) {
    return IndexedSource::exists(runner, source, probe, outer);
}

QueryPlan SQL::cachedSubqueryPlan(QueryPlan plan) {
    return cachedPlan(*this, evaluator.clockReads, std::move(plan));
}

} // namespace vx::rk
