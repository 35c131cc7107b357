// The script object classes of libtessarinmac: "Draw_drv", "Plot_drv" and "Movie_drv", registered when
// the library loads.
#pragma once

extern "C" {

// Does nothing; a host that makes these classes only by name calls it once so that the linker keeps
// libtessarinmac, and with it their registration.
void tessarinMacInterpreterAnchor();
}
