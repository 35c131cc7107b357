// Batch and CSV inserts: the rows are read and checked here and inserted by one INSERT INTO statement.
#include <fcntl.h>

#include <cctype>
#include <memory>
#include <new>

#include "platform/File.h"
#include "sql/SQL.h"
#include "sql/base/NumberText.h"

namespace vx::rk {

using detail::sqlError;

namespace {

// Reads CSV text: `sink.field(text, given)` for every field (`given` false for an empty unquoted one) and
// `sink.record()` after each record; lines without any field are skipped.
template <class Sink> void readCSV(const cstr& csv, Sink& sink) {
    cstr field;
    bool fieldQuoted = false;
    bool fieldStarted = false;
    bool recordStarted = false;
    const auto endField = [&] {
        sink.field(field, fieldStarted || fieldQuoted);
        field.clear();
        fieldQuoted = false;
        fieldStarted = false;
    };
    const auto endRecord = [&] {
        if (recordStarted) {
            endField();
            sink.record();
        }
        recordStarted = false;
    };
    const size_t n = csv.size();
    for (size_t i = 0; i < n; ++i) {
        const char c = csv[i];
        if (c == '"' && !fieldStarted && !fieldQuoted) {
            fieldQuoted = true;
            recordStarted = true;
            for (++i;; ++i) {
                if (i >= n) sqlError("unterminated CSV quote");
                if (csv[i] == '"') {
                    if (i + 1 < n && csv[i + 1] == '"') {
                        field.push_back('"');
                        ++i;
                        continue;
                    }
                    break;
                }
                field.push_back(csv[i]);
            }
            continue;
        }
        if (c == ',') {
            recordStarted = true;
            endField();
        } else if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < n && csv[i + 1] == '\n') ++i;
            endRecord();
        } else {
            field.push_back(c);
            fieldStarted = true;
            recordStarted = true;
        }
    }
    endRecord();
}

// parseCSV's records: a vector of texts and nulls each.
struct RecordSink {
    CVector<cvar> rows;
    cvar::vector_t values;
    void field(cstr& text, bool given) { values.push_back(given ? cvar(std::move(text)) : cvar()); }
    void record() {
        rows.push_back(cvar(std::move(values)));
        values = cvar::vector_t();
    }
};

} // namespace

CVector<cvar> SQL::parseCSV(const cstr& csv, bool header) {
    RecordSink sink;
    readCSV(csv, sink);
    if (header && !sink.rows.empty()) sink.rows.erase(sink.rows.begin());
    return std::move(sink.rows);
}

void SQL::insertCSVFile(const cstr& sql, const cstr& csvPath, bool header) {
    const std::string path(csvPath);
    Descriptor in;
    try {
        in = openFile(path, O_RDONLY);
    } catch (const FileError&) {
        sqlError("failed to open CSV file: " + csvPath);
    }
    // Read to the end in calls, so a pipe is read too; a failed call (a directory fails at the first)
    // fails the import, which never takes the bytes read before it for the whole file.
    std::string text;
    try {
        char block[65536];
        while (const uint64_t n = readSome(in.get(), block, sizeof block, path))
            text.append(block, size_t(n));
    } catch (const FileError&) {
        sqlError("failed to read CSV file: " + csvPath);
    }
    in = Descriptor();
    insertCSV(sql, cstr(std::move(text)), header);
}

namespace {

// A caller's value moved into a new row, to be given back when the insert fails.
struct MovedValue {
    size_t row;
    size_t element;
    uint64_t column;
};

} // namespace

struct SQL::BatchTarget {
    TableInfo info;
    std::vector<uint64_t> columns;
    TableWriter::Returning projection;
    // Text into a text column and anything into a value column is moved rather than copied, unless a
    // later entry of the column list overwrites the column.
    std::vector<bool> movable;
};

SQL::QueryPlan SQL::planBatchInsert(const ChangeTree& tree) {
    BatchTarget& target = batchReading->target;
    target = BatchTarget();
    target.info = describeTable(schema.deref(), tree.table);
    target.columns = writer.insertColumns(tree.columns, target.info);
    const std::vector<uint64_t>& columns = target.columns;
    if (tree.defaultValues) sqlError("batch insert does not support DEFAULT VALUES");
    // A tuple read without knowing the table's width fails where its reading would have.
    if (!tree.rows.empty() && tree.rows[0].size() > columns.size()) sqlError("expected ')'");
    if (!tree.rows.empty() && tree.rows[0].size() < columns.size()) sqlError("expected ','");
    target.projection = writer.returning(tree, target.info);
    target.movable.assign(columns.size(), false);
    for (size_t k = 0; k < columns.size(); ++k) {
        bool overwritten = false;
        for (size_t later = k + 1; later < columns.size(); ++later)
            overwritten = overwritten || columns[later] == columns[k];
        if (!overwritten) target.movable[k] = true;
    }
    QueryPlan plan;
    plan.run = [&target, &body = batchReading->body](const Row&) {
        body(target);
        return ResultSet();
    };
    return plan;
}

void SQL::runBatch(const cstr& sql, const std::function<void(const BatchTarget&)>& body) {
    recoverSchemaChange();
    Parser parser(detail::tokenize(sql), &schema);
    BatchTarget target;
    QueryPlan plan;
    {
        BatchReading reading{target, body};
        struct Read {
            BatchReading*& slot;
            ~Read() { slot = nullptr; }
        } read{batchReading};
        batchReading = &reading;
        // Text that is no INSERT fails in the batch reader.
        plan = parser.peekKeyword(Keyword::Insert) ? planStatement(parser) : planChange(parser);
    }
    plan.run(Row());
}

void SQL::insertRows(const cstr& sql, CVector<cvar>& rows) {
    runBatch(sql, [&](const BatchTarget& target) {
        const TableInfo& info = target.info;
        const std::vector<uint64_t>& columns = target.columns;
        const TableWriter::Returning& projection = target.projection;
        const std::vector<bool>& movable = target.movable;
        TableWriter::Defaults defaults(writer, info);
        std::vector<Row> newRows;
        newRows.reserve(rows.size());
        std::vector<MovedValue> moved;
        const auto giveBack = [&] {
            for (const MovedValue& m : moved)
                rows[m.row].deref()[m.element] = std::move(newRows[m.row][m.column + 1]);
        };
        try {
            for (size_t i = 0; i < rows.size(); ++i) {
                cvar& given = rows[i].deref();
                if (!given.isVector()) sqlError("batch insert row " + std::to_string(i) + " is not a vector");
                if (given.size() != columns.size())
                    sqlError("batch insert row " + std::to_string(i) + " has " +
                             std::to_string(given.size()) + " values; expected " +
                             std::to_string(columns.size()));
                newRows.push_back(defaults.row());
                Row& row = newRows.back();
                for (size_t k = 0; k < columns.size(); ++k) {
                    const uint64_t p = columns[k];
                    cvar& value = given[k];
                    const cstr& type = info.fields[p].type;
                    const bool direct = value.deref().isNull() || type == "var" ||
                                        (type == "str" && value.deref().isString());
                    if (direct && movable[k] && value.tag() != cvar::Reference) {
                        row[p + 1] = std::move(value);
                        moved.push_back({i, k, p});
                    } else if (direct) {
                        row[p + 1] = value.deref();
                    } else {
                        row[p + 1] = toStorage(value, type);
                    }
                }
            }
            writer.executeInsert(info, newRows, &projection);
        } catch (...) {
            giveBack();
            throw;
        }
    });
}

namespace {

// How a CSV field becomes a column's stored value.
enum class FieldKind { Text, Integer, Double, Other };

struct StoredKind {
    FieldKind kind = FieldKind::Other;
    bool isUnsigned = false;
    int width = 64;
};

StoredKind storedKindOf(const cstr& given) {
    cstr type;
    for (char c : given)
        type.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    StoredKind k;
    if (type == "str" || type == "var") {
        k.kind = FieldKind::Text;
    } else if (type.size() == 2 && (type[0] == 'i' || type[0] == 'u') &&
               (type[1] == '1' || type[1] == '2' || type[1] == '4' || type[1] == '8')) {
        k.kind = FieldKind::Integer;
        k.isUnsigned = type[0] == 'u';
        k.width = 8 * (type[1] - '0');
    } else if (type == "f8") {
        k.kind = FieldKind::Double;
    }
    return k;
}

// The value of plain decimal text ("-" and up to 18 digits), which strtoll reads alike; false for any
// other text.
bool plainInteger(const cstr& text, int64_t& value) {
    size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
    const size_t digits = text.size() - i;
    if (digits == 0 || digits > 18) return false;
    int64_t n = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    value = text[0] == '-' ? -n : n;
    return true;
}

// The CSV records as rows of the target table, each field converted to its column's stored kind as it
// is read. A field that the quick forms do not take goes through the same conversion as a batch row's
// value; any failure leaves the rows to the batch path, which reports it as that path does.
struct ConvertingSink {
    TableWriter::Defaults defaults;
    const SQL::TableInfo& info;
    const std::vector<uint64_t>& columns;
    std::vector<StoredKind> kinds;
    bool skipFirst;
    std::vector<SQL::Row> rows;
    SQL::Row current;
    size_t given = 0;

    void field(cstr& text, bool present) {
        if (skipFirst) return;
        if (given >= columns.size()) sqlError("batch insert row has too many values");
        if (given == 0) current = defaults.row();
        const uint64_t p = columns[given];
        const StoredKind& k = kinds[given];
        ++given;
        cvar& slot = current[p + 1];
        if (!present) {
            slot = cvar();
            return;
        }
        int64_t n = 0;
        switch (k.kind) {
        case FieldKind::Text: slot = cvar(std::move(text)); return;
        case FieldKind::Integer:
            if (plainInteger(text, n) && !(k.isUnsigned && n < 0) &&
                (k.width == 64 ||
                 (n >= (k.isUnsigned ? 0 : -(int64_t(1) << (k.width - 1))) &&
                  n <= (k.isUnsigned ? (int64_t(1) << k.width) - 1 : (int64_t(1) << (k.width - 1)) - 1)))) {
                slot = cvar(n);
                return;
            }
            break;
        case FieldKind::Double: {
            const detail::NumberPrefix<double> number = detail::readDouble(text);
            if (number.whole(text)) {
                slot = cvar(number.value);
                return;
            }
            break;
        }
        case FieldKind::Other: break;
        }
        slot = toStorage(cvar(cstr(text)), info.fields[p].type);
    }
    void record() {
        if (skipFirst) {
            skipFirst = false;
            return;
        }
        if (given != columns.size()) sqlError("batch insert row has too few values");
        given = 0;
        rows.push_back(std::move(current));
        current = SQL::Row();
    }
};

} // namespace

void SQL::insertCSV(const cstr& sql, const cstr& csv, bool header) {
    bool converted = false;
    try {
        runBatch(sql, [&](const BatchTarget& target) {
            ConvertingSink sink{TableWriter::Defaults(writer, target.info),
                                target.info,
                                target.columns,
                                {},
                                header,
                                {},
                                {},
                                0};
            for (uint64_t p : target.columns)
                sink.kinds.push_back(storedKindOf(target.info.fields[p].type));
            readCSV(csv, sink);
            converted = true;
            writer.executeInsert(target.info, sink.rows, &target.projection);
        });
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        if (converted) throw;
        // The batch path meets the same failure and reports it in its own order.
        CVector<cvar> rows = parseCSV(csv, header);
        insertRows(sql, rows);
    }
}

} // namespace vx::rk
