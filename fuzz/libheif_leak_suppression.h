#pragma once
// libheif 1.15 hands dav1d an AV1 item of no bytes and loses the data reference it made for it
// (40 bytes a file, inside libdav1d; plain calls of libheif's own API leak the same). That is the
// library's fault, not the reader's: the leak checker is told to pass over leaks from libdav1d.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdav1d.so\n"; }
