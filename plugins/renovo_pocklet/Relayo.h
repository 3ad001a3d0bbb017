#pragma once

#include "relayo/RelayoCom.h"

#include <QString>

class QLibrary;

// The plug-in's client of libRelayo.so: the library's COM_ entry points, bound by name at run time
// from the first plug-in search folder that holds a library with all of them. The plug-in never
// links the library; once bound, it stays loaded until the process ends.
class Relayo {
public:
    using OpenFunction = int (*)(COM_Handle* handle, const char* host, int port);
    using CloseFunction = int (*)(COM_Handle handle);
    using VersionFunction = int (*)(COM_Handle handle, uint8_t* version);
    using HwConfigFunction = int (*)(COM_Handle handle, COM_HwConfig* config);
    using MacFunction = int (*)(COM_Handle handle, COM_MacAddress* mac);
    using SerialFunction = int (*)(COM_Handle handle, uint64_t* serial);
    using DownloadFunction = int (*)(COM_Handle handle, int unused, const uint8_t* image, int length);

    // All empty, or all bound into one loaded library.
    struct EntryPoints {
        OpenFunction open = nullptr;
        CloseFunction close = nullptr;
        VersionFunction version = nullptr;
        HwConfigFunction hwConfig = nullptr;
        MacFunction mac = nullptr;
        // Nobody calls these; a library without them is not the one the device needs.
        SerialFunction serial = nullptr;
        DownloadFunction download = nullptr;
        DownloadFunction downloadFpga = nullptr;
    };

    // The file the search looks for in each folder.
    static constexpr const char* kFileName = "libRelayo.so";

    // The client of the process, made on the first call.
    static Relayo* instance();

    // Tests make clients of their own; the plug-in uses instance() only.
    Relayo();
    Relayo(const Relayo&) = delete;
    Relayo& operator=(const Relayo&) = delete;
    virtual ~Relayo();

    // Searches the plug-in search folders in order (an absolute one as it is, a relative one
    // below the program's folder) and binds the first complete library. 0 when bound, -1 when
    // no folder holds one; a failed search leaves the entry points as they were.
    int load();
    // Binds the entry points of `library`, a loaded library: 0 when it has all of them, -1 (and
    // nothing changed) otherwise.
    int resolve(QLibrary& library);

    const EntryPoints& entryPoints() const { return entries_; }
    // Why the last load or resolve failed; empty after a success.
    QString errorString() const { return error_; }

private:
    EntryPoints entries_;
    QString error_;
};
