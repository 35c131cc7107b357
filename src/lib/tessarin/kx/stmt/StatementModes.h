// The scope kinds for which the statement parsers are instantiated: namespace scope and the statement
// scopes.
#pragma once

#include "kx/KXParser_.h"

#define VX_KX_STATEMENT_PARSER_MODES(X)                                                                      \
    X(NamespaceScope) X(HostFunction) X(GpuFunction) X(HostBlock) X(GpuBlock) X(HostSwitch) X(GpuSwitch)
