// Iterator objects: a position in a vector, set or map held inside a value, answering the method words
// "Inc", "PostInc", "Star", "EQ", "NE" and "Hash" through vx::cvar::call. An iterator neither owns nor
// keeps alive its container and is not told when it changes.
#pragma once

#include "vx/cvar/value_inline.h"

namespace vx {

namespace detail {
// The data of every iterator class: a position and the container it lies in (null: the iterator cannot
// tell where the end is).
template <class Position, class Container> class PositionIterator : public cvar::CObject {
public:
    using position_type = Position;
    using container_type = Container;

    PositionIterator(Position position, Container* container) noexcept
        : position_(position), container_(container) {}

    Position position_;
    Container* container_;
};
} // namespace detail

// Position in a vector of values (a node's arguments included): the element, or the end pointer.
class cvar::VecItr : public detail::PositionIterator<cvar*, cvar::vector_t> {
public:
    using PositionIterator::PositionIterator;
    // Creator of "VecItr__": the address of a position variable and, optionally, the container's address.
    static CObject* create_(vector_t& args);
};

// Position in a set of values: a node of the set; the end (a null node) after the last.
class cvar::SetItr : public detail::PositionIterator<cvar::set_t::iterator, cvar::set_t> {
public:
    using PositionIterator::PositionIterator;
    static CObject* create_(vector_t& args);
};

// Position in a map of strings to values: a node of the map; the end (a null node) after the last.
class cvar::MapItr : public detail::PositionIterator<cvar::map_t::iterator, cvar::map_t> {
public:
    using PositionIterator::PositionIterator;
    static CObject* create_(vector_t& args);
};

// A map iterator that reads and advances the caller's own position variable in place.
class cvar::MapItrPtr : public detail::PositionIterator<cvar::map_t::iterator*, cvar::map_t> {
public:
    using PositionIterator::PositionIterator;
    static CObject* create_(vector_t& args);
};

} // namespace vx
