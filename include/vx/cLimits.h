// The limits of the library in one place. Messages that state a limit are built from these constants,
// so that a limit and its message cannot drift apart.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx {

// ---- parsers: the 24-bit token start and 16-bit token length bound sources and tokens
inline constexpr uint64_t cMaxSourceSize = 16777215;
inline constexpr uint64_t cMaxTokenLength = 65535;
// Parse states active at once, and stacks saved by nested parses: together they bound nesting.
inline constexpr size_t cMaxActiveStates = 512;
inline constexpr size_t cMaxSavedStacks = 256;
// Nested braces inside one string interpolation.
inline constexpr uint64_t cMaxInterpolationDepth = 256;
// Script string interpolations open inside one another on one thread (each runs a nested parser).
inline constexpr uint64_t cMaxInterpolationNesting = 8;
// Levels of a KVON expression and of the value it builds.
inline constexpr unsigned long cMaxKVONDepth = 256;
// Bytes of a raw string literal's delimiter, as C++ allows.
inline constexpr uint64_t cMaxRawDelimiter = 16;
// Scope loops of the dialect parser active at once on one parser.
inline constexpr uint64_t cMaxScopeDepth = 256;
// Statement scopes of the script parser open at once on one thread, across parser objects.
inline constexpr uint64_t cMaxScriptScopeDepth = 256;
// Declarator calls of the dialect parser active at once (each grouping parenthesis is one more),
// pointer, reference and array levels of a declarator with those of the declarators it lies in, and
// nested readings of parenthesized lists on one thread.
inline constexpr uint64_t cMaxDeclaratorDepth = 128;
// Template and generic parameter heads of the dialect parser open at once.
inline constexpr uint64_t cMaxTemplateDepth = 128;
// Trial parses of local declarations open at once on one thread (a lambda body inside a trial's
// statement starts another); each level reads its statement up to three times.
inline constexpr uint64_t cMaxLocalDeclarationDepth = 8;
// Implicit parameters `__0` to `__63` of a block that trails a call.
inline constexpr uint64_t cMaxImplicitParameters = 64;
// Lambdas and trailing call blocks of the dialect parser being read at once on one thread, the
// nested parses of local declarations included.
inline constexpr uint64_t cMaxLambdaDepth = 64;
// Parenthesized groups after `new` read by nested parsers inside one another on one thread; each
// level reads its group twice, so the work doubles with every level.
inline constexpr uint64_t cMaxAllocationGroupDepth = 8;

// ---- values and buffers
// Container levels that releasing a value descends by native recursion; deeper levels are released
// from a work list.
inline constexpr uint32_t cMaxReleaseDepth = 256;
// Nesting levels of an encoded value, counted alike by the writer and the reader.
inline constexpr uint32_t cMaxEncodingDepth = 256;
// Largest decompressed size of a packed value or archive; more is refused before it is allocated.
inline constexpr uint64_t cMaxInflateSize = uint64_t(256) << 20;
inline constexpr uint64_t cMaxBufferSize = 9223372036854775807ull; // 2^63 - 1
inline constexpr uint64_t cMaxChildBuffers = 4294967295ull;        // ids run from 0 to 2^32 - 2

// The size of one read or write call of the file layer is kMaxWriteCall in the file layer itself,
// which sits below this header.

// ---- C interface
// Levels below the top that a value crossing the C interface may nest.
inline constexpr uint32_t cMaxBindingDepth = 256;
// Worker threads of one C interface runtime.
inline constexpr size_t cMinRuntimeWorkers = 2;
inline constexpr size_t cMaxRuntimeWorkers = 256;

// ---- web clients
// Levels below the top that a value written as JSON may nest (a reference counts as one level).
inline constexpr uint32_t cMaxJSONDepth = 256;

// ---- JPEG
// Decoded pixel bytes of one image, in GiB and in bytes.
inline constexpr unsigned cJPEGDecodeLimitGiB = 1;
inline constexpr uint64_t cJPEGDecodeLimit = uint64_t(cJPEGDecodeLimitGiB) << 30;
// Largest width or height that the encoder accepts.
inline constexpr size_t cJPEGMaxSide = 65500;

} // namespace vx
