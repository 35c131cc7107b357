#pragma once
// Position adjustments (jitter, dodge, stack, fill, nudge), the raw position of a row and the
// coordinate flip.

#include <cmath>
#include <cstdint>
#include <vector>

#include "plot/model/Expr.h"
#include "plot/model/PlotDescription.h"
#include "plot/model/Stats.h"

namespace vx::rk::detail {

// The reproducible uniform number in [0, 1) of a row; salt 17 for x, 53 for y.
double jitterUnit(uint64_t row, uint64_t salt);
double dodgeOffset(const PlotData& data, const LayerSpec& layer, uint64_t row);
double aesValue(const LayerSpec& layer, const char* aesthetic, const PlotData& data, uint64_t row,
                double fallback);
// x: the mapped "x" when finite, else the row index; y: the mapped "y" when finite, else 0.
double rawX(const LayerSpec& layer, const PlotData& data, uint64_t row);
double rawY(const LayerSpec& layer, const PlotData& data, uint64_t row);

// aesValue of one aesthetic with its mapping looked up once for a run of rows; a mapping that names a
// numeric column reads the column directly.
class AesReader {
public:
    AesReader(const LayerSpec& layer, const char* aesthetic, const PlotData& data);
    double operator()(uint64_t row, double fallback) const {
        double v;
        if (column_) {
            if (column_->empty()) return fallback;
            v = row < column_->size() ? (*column_)[row] : column_->back();
        } else {
            if (!aes_) return fallback;
            v = evalExpr(*aes_, data_, row);
        }
        return std::isfinite(v) ? v : fallback;
    }

private:
    const PlotData& data_;
    const cvar* aes_;
    const std::vector<double>* column_ = nullptr;
};

// rawX and rawY of a run of rows, their mappings looked up once.
class RawPosition {
public:
    RawPosition(const LayerSpec& layer, const PlotData& data) : x_(layer, "x", data), y_(layer, "y", data) {}
    double x(uint64_t row) const { return x_(row, double(row)); }
    double y(uint64_t row) const { return y_(row, 0); }

private:
    AesReader x_, y_;
};

// A row's raw position moved by the layer's nudge, dodge or jitter (stack and fill are piled apart).
struct AdjustedPosition {
    double x, y;
};
AdjustedPosition adjustedPosition(const LayerSpec& layer, const PlotData& data, const RawPosition& raw,
                                  uint64_t row);

bool stacks(const LayerSpec& layer);

// The piles of one list of marks under stack or fill, summed once in list order: base(i) is where mark
// i starts and height(i) its drawn height. Marks with a non-finite y take no part in a pile.
class StackPiles {
public:
    struct Mark {
        double x, y;
    };
    StackPiles(Position position, std::vector<Mark> marks);
    double base(size_t i) const { return bases_[i]; }
    double height(size_t i) const { return heights_[i]; }

private:
    std::vector<double> bases_, heights_;
};

// The raw marks of a row list (raw x and raw y of every row).
std::vector<StackPiles::Mark> rowMarks(const PlotData& data, const LayerSpec& layer, const RowList& rows);

double stackBase(const PlotData& data, const LayerSpec& layer, const RowList& rows, uint64_t row, double x,
                 double y);
double fillValue(const PlotData& data, const LayerSpec& layer, const RowList& rows, double x, double y);

double horizontalPosition(const PlotSpec& plot, double x, double y);
double verticalPosition(const PlotSpec& plot, double x, double y);

} // namespace vx::rk::detail
