// The fields of every record of simple CSV text (no quotes), as the SQLite shell's .import reads them:
// what the benchmarks hand to SQLite beside the engine's own CSV import.
#pragma once

#include <string>
#include <vector>

inline std::vector<std::vector<std::string>> readCSV(const std::string& text) {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record(1);
    for (char c : text) {
        if (c == ',') {
            record.emplace_back();
        } else if (c == '\n') {
            records.push_back(std::move(record));
            record.assign(1, std::string());
        } else {
            record.back().push_back(c);
        }
    }
    return records;
}
