// The compiled parts of Boost.Asio (with its TLS) and Boost.Beast, once for every program: all our
// units are built with BOOST_ASIO_SEPARATE_COMPILATION and BOOST_BEAST_SEPARATE_COMPILATION
// (CMakeLists.txt), so their headers only declare what is defined here.
#pragma GCC diagnostic push
// As in core/asio.hpp: paths inside Asio's scheduler that cannot happen.
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
#pragma GCC diagnostic pop
