// Boost.Beast's deflate and inflate code, for permessage-deflate: the other half of its compiled code
// (web/BeastLibrary.cpp).
// As boost/beast/src.hpp does: the compiled code, not its declarations only.
#define BOOST_BEAST_SOURCE
#include <boost/beast/core/detail/config.hpp>

#include <boost/beast/zlib/detail/deflate_stream.ipp>
#include <boost/beast/zlib/detail/inflate_stream.ipp>
#include <boost/beast/zlib/impl/error.ipp>
