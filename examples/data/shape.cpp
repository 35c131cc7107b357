// The input of the parse_cpp example.
namespace geometry {

struct Point {
    double x = 0, y = 0;
};

inline double area(const Point& a, const Point& b) {
    return (b.x - a.x) * (b.y - a.y);
}

} // namespace geometry
