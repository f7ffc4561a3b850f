// What the console knows about a serial device beyond its COM name: the path behind it and,
// for a USB adapter, who made it. One file per OS reads it from the system.
#pragma once

#include <string>
#include <vector>

struct UsbIdentity {
    std::string vendorId;   // "0403"
    std::string productId;  // "6001"
    std::string serial;     // the adapter's serial number; may be empty
    std::string driver;     // "ftdi_sio"
    bool present() const { return !vendorId.empty(); }
};

// The device node behind a path (links followed); the path itself when it does not resolve.
std::string ports_ResolvedPath(const std::string& path);
// The USB identity of a device node; empty when it is not a USB adapter.
UsbIdentity ports_UsbIdentity(const std::string& devicePath);
// Whether something exists at the path (a link counts only when its target does).
bool ports_Exists(const std::string& path);
// The device nodes of the USB serial adapters plugged in ("/dev/ttyUSB0"), by name.
std::vector<std::string> ports_UsbAdapterNodes();
// A name of the device that stays with the adapter (/dev/serial/by-id/...); empty when none.
std::string ports_StablePath(const std::string& node);

// A private folder of COM links, so that a device given by path can be handed to the engine
// under a COM name. Removed with the object.
class ComLinkFolder {
  public:
    ComLinkFolder() = default;
    ~ComLinkFolder();
    ComLinkFolder(const ComLinkFolder&) = delete;
    ComLinkFolder& operator=(const ComLinkFolder&) = delete;
    // Makes the folder; false with *error set when that fails.
    bool create(std::string* error);
    // Links COM<number> in the folder to target; false with *error set when that fails.
    bool link(int number, const std::string& target, std::string* error);
    const std::string& path() const { return path_; }
    // Makes the folder this process's COM_PORT_DIR, before any worker starts.
    void useForComPorts() const;

  private:
    std::string path_;
    std::vector<std::string> links_;
};
