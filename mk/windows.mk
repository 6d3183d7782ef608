# The 32-bit Windows DLL (windows/, cmake/mingw-i686.cmake).
#
#   make windows   cross-builds $(WIN_BUILD)/dederir.dll with mingw-w64
#   make test      also builds the DLL and runs it under Wine (CTest label
#                  "windows"), comparing every output with the Linux build
#
# The cross compiler and Wine are installed before the native tests run when
# make runs as root; otherwise the apt-get command is printed here and again
# by the failing windows_dll_build test, and the rest of the suite still runs.
WIN_BUILD ?= build-win
WIN_PKGS := g++-mingw-w64-i686 wine wine32:i386

.PHONY: windows windows-deps

windows:
	@scripts/ensure-packages.sh g++-mingw-w64-i686
	cmake -S windows/dll -B $(WIN_BUILD) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-i686.cmake >/dev/null
	cmake --build $(WIN_BUILD) -j $(JOBS)
	@echo "built $(WIN_BUILD)/dederir.dll"

windows-deps:
	@scripts/ensure-packages.sh $(WIN_PKGS) || \
	  echo "windows: the Windows DLL tests will fail until these packages are installed" >&2

test-native: windows-deps
