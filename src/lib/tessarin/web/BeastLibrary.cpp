// Boost.Beast's compiled code (parsers, field tables, the WebSocket frame and deflate code), built in
// this one source: the web folder compiles with BOOST_BEAST_SEPARATE_COMPILATION, so the WebSocket
// sources only declare it.
#include <boost/beast/src.hpp>
