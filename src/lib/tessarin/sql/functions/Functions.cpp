// The scalar function dispatch: one table from function name to body and argument count, looked up
// after the arguments are evaluated; the clock functions and coalesce run before any evaluation.
#include <string_view>
#include <unordered_map>

#include "sql/base/FunctionArguments.h"
#include "sql/base/ValueOperators.h"
#include "sql/functions/Evaluator.h"
#include "sql/functions/FunctionLibrary.h"

namespace vx::rk {

using detail::sqlError;
namespace fn = functions;

namespace {

using fn::Values;

// An entry's count: the exact number of arguments the dispatch tests, or one of these.
enum Count : int32_t {
    // The dispatch checks only counts of zero or more, so a body entered this way must test
    // args.size() before it indexes.
    kBodyCounts = -1, // the body tests its own count
    // Such entries carry no body, and callFunction has to finish with them before it reaches the
    // body call.
    kLazy = -2,       // run on the unevaluated arguments (clock functions, coalesce)
};

cvar length(const cstr&, const Values& args) {
    // args[0] is read without a size test because the table gives a count of 1, which callFunction
    // enforces before the body runs. Other bodies with a fixed count rely on the same check.
    if (countsAsNull(args[0])) return cvar();
    return cvar(int64_t(valueText(args[0]).size()));
}

// A null on either side settles the result before the comparison: the first argument comes back as
// it is, so nullif(1, NULL) is 1 and nullif(NULL, 1) is null. Otherwise equal values give null and
// unequal ones the first argument.
cvar nullIf(const cstr&, const Values& args) {
    if (countsAsNull(args[0]) || countsAsNull(args[1])) return args[0];
    if (compareValues(args[0], args[1], ValueExpr::Op::Eq)) return cvar();
    return args[0];
}

// strpos takes the text first and the part sought second, while position takes them the other way
// round, hence the swap.
cvar strpos(const cstr& name, const Values& args) {
    return fn::position(name, Values{args[1], args[0]});
}

// roundOrTrunc and ageOf call this first because their table entries leave the count to the body.
void expectOneOrTwo(const cstr& name, const Values& args) {
    if (args.empty() || args.size() > 2) sqlError(name + " expects 1 or 2 argument(s)");
}

// Serves three names: round goes to fn::round, while trunc and truncate both fall through to
// fn::trunc. Those two treat any count other than 2 as the one-argument form, so the count must be
// settled here.
cvar roundOrTrunc(const cstr& name, const Values& args) {
    expectOneOrTwo(name, args);
    return name == "round" ? fn::round(name, args) : fn::trunc(name, args);
}

// The one-argument form is turned into the two-argument one by putting the current time in front,
// so fn::age gets two values on either path.
cvar ageOf(const cstr& name, const Values& args) {
    expectOneOrTwo(name, args);
    if (args.size() == 2) return fn::age(name, args);
    return fn::age(name, Values{cvar(currentTimeText("%Y-%m-%dT%H:%M:%SZ")), args[0]});
}

// Among lazy entries the clock pattern decides what runs: with one the entry is a clock function,
// without one callFunction treats it as coalesce. Another lazy function would therefore need its
// own branch there.
struct FunctionEntry {
    const char* name;
    int32_t count;
    fn::Body body;
    // The strftime pattern of a clock function.
    const char* clock = nullptr;
};

// Names that share a body but differ in result are told apart by the name passed in, as with
// greatest and least, or scale and min_scale. Renaming an entry can therefore change what its body
// does. The order of the entries does not matter while the names are distinct.
const FunctionEntry kFunctions[] = {
    {"now", kLazy, nullptr, "%Y-%m-%dT%H:%M:%SZ"},
    {"current_timestamp", kLazy, nullptr, "%Y-%m-%dT%H:%M:%SZ"},
    {"current_date", kLazy, nullptr, "%Y-%m-%d"},
    {"current_time", kLazy, nullptr, "%H:%M:%SZ"},
    {"coalesce", kLazy, nullptr},
    // Strings.
    {"lower", 1, fn::lower},
    {"upper", 1, fn::upper},
    {"length", 1, length},
    {"char_length", 1, length},
    {"character_length", 1, length},
    {"octet_length", 1, length},
    {"trim", kBodyCounts, fn::trim},
    {"substr", kBodyCounts, fn::substring},
    {"substring", kBodyCounts, fn::substring},
    {"replace", 3, fn::replace},
    {"translate", 3, fn::translate},
    {"overlay", kBodyCounts, fn::overlay},
    {"initcap", 1, fn::initcap},
    {"ascii", 1, fn::ascii},
    {"chr", 1, fn::chr},
    {"reverse", 1, fn::reverse},
    {"md5", 1, fn::md5},
    {"position", 2, fn::position},
    {"strpos", 2, strpos},
    {"concat", kBodyCounts, fn::concat},
    {"left", 2, fn::left},
    {"right", 2, fn::right},
    {"repeat", 2, fn::repeat},
    {"starts_with", 2, fn::startsWith},
    {"lpad", kBodyCounts, fn::pad},
    {"rpad", kBodyCounts, fn::pad},
    {"split_part", 3, fn::splitPart},
    // Format and quoting.
    {"format", kBodyCounts, fn::format},
    {"quote_literal", 1, fn::quoteLiteral},
    {"quote_ident", 1, fn::quoteIdent},
    // Regular expressions.
    {"regexp_replace", kBodyCounts, fn::regexpReplace},
    {"regexp_match", kBodyCounts, fn::regexpMatch},
    {"regexp_matches", kBodyCounts, fn::regexpMatches},
    {"regexp_split_to_array", kBodyCounts, fn::regexpSplitToArray},
    // JSON, types and comparison.
    {"json_build_array", kBodyCounts, fn::buildArray},
    {"jsonb_build_array", kBodyCounts, fn::buildArray},
    {"json_build_object", kBodyCounts, fn::buildObject},
    {"jsonb_build_object", kBodyCounts, fn::buildObject},
    {"json_extract_path", kBodyCounts, fn::extractPath},
    {"jsonb_extract_path", kBodyCounts, fn::extractPath},
    {"json_extract_path_text", kBodyCounts, fn::extractPath},
    {"jsonb_extract_path_text", kBodyCounts, fn::extractPath},
    {"json_typeof", 1, fn::jsonTypeof},
    {"jsonb_typeof", 1, fn::jsonTypeof},
    {"pg_typeof", 1, fn::pgTypeof},
    {"greatest", kBodyCounts, fn::greatestOrLeast},
    {"least", kBodyCounts, fn::greatestOrLeast},
    {"nullif", 2, nullIf},
    // Numbers.
    {"abs", 1, fn::abs},
    {"floor", 1, fn::floor},
    {"ceil", 1, fn::ceil},
    {"ceiling", 1, fn::ceil},
    {"sqrt", 1, fn::sqrt},
    {"sign", 1, fn::sign},
    {"trim_scale", 1, fn::trimScale},
    {"isfinite", 1, fn::isFinite},
    {"isnan", 1, fn::isNan},
    {"scale", 1, fn::scale},
    {"min_scale", 1, fn::scale},
    {"round", kBodyCounts, roundOrTrunc},
    {"trunc", kBodyCounts, roundOrTrunc},
    {"truncate", kBodyCounts, roundOrTrunc},
    {"power", 2, fn::power},
    {"pow", 2, fn::power},
    {"mod", 2, fn::mod},
    {"width_bucket", 4, fn::widthBucket},
    // Dates, times and intervals.
    {"extract", 2, fn::extract},
    {"date_part", 2, fn::extract},
    {"date_trunc", 2, fn::dateTrunc},
    {"date_bin", 3, fn::dateBin},
    {"make_date", 3, fn::makeDate},
    {"make_time", 3, fn::makeTime},
    {"make_timestamp", 6, fn::makeTimestamp},
    {"make_interval", kBodyCounts, fn::makeInterval},
    {"age", kBodyCounts, ageOf},
    // to_char, to_number and to_text.
    {"to_text", 1, fn::toText},
    {"to_char", 2, fn::toChar},
    {"to_number", 2, fn::toNumber},
};

// Returns null for a name not in the table. The match is exact, letter case included.
const FunctionEntry* findFunction(const cstr& name) {
    // Built once, on the first call. The keys view the string literals of the table and the values
    // point into it; both last as long as the program, so nothing needs copying.
    static const std::unordered_map<std::string_view, const FunctionEntry*> byName = [] {
        std::unordered_map<std::string_view, const FunctionEntry*> map;
        // emplace keeps the entry already there, so if a name were listed twice the later line
        // would have no effect.
        for (const FunctionEntry& entry : kFunctions)
            map.emplace(entry.name, &entry);
        return map;
    }();
    const auto found = byName.find(std::string_view(name));
    return found == byName.end() ? nullptr : found->second;
}

} // namespace

// Works from left to right and evaluates every argument, including ones the body may end up not
// using.
CVector<cvar> Evaluator::evaluateArguments(const std::vector<ValueExpr>& args, const Row& row) {
    CVector<cvar> values;
    values.reserve(args.size());
    for (const ValueExpr& arg : args)
        values.push_back(evaluate(arg, row));
    return values;
}

cvar Evaluator::callFunction(const ValueExpr& node, const Row& row) {
    const cstr& name = node.function;
    const FunctionEntry* entry = findFunction(name);
    // This has to come before evaluateArguments: coalesce stops at the first value that is not
    // null, so the arguments after it are not evaluated and cannot raise an error.
    if (entry && entry->count == kLazy) {
        if (entry->clock) {
            expectArgumentNodes(name, node.args, 0);
            // Counted on each call, so comparing the count before and after a run shows whether
            // one of these functions read the clock.
            ++clockReads;
            return cvar(currentTimeText(entry->clock));
        }
        expectMinArgumentNodes(name, node.args, 1);
        for (const ValueExpr& arg : node.args) {
            cvar v = evaluate(arg, row);
            if (!countsAsNull(v)) return v;
        }
        return cvar();
    }
    // The arguments are evaluated before the name and the count are checked, so an error inside an
    // argument is raised ahead of an unknown function or a wrong count.
    const CVector<cvar> values = evaluateArguments(node.args, row);
    if (!entry) sqlError("unknown function: " + detail::echoText(name));
    if (entry->count >= 0) expectArguments(name, values, size_t(entry->count));
    return entry->body(name, values);
}

} // namespace vx::rk
