/*
 * Builds the --list-ports report. com_ListPorts gives the COM names and what they lead to, and
 * each gets its USB identity plus, for an adapter, its by-id link. Every USB adapter node that no
 * listed port's device equals is then added as unnamed under its node's base name. The text and
 * JSON renderers only read a PortListing built by ports_Listing.
 */
#include "port_list.h"

#include <algorithm>
#include <cstdio>

#include "com_name.h"
#include "events.h"

namespace {

ListedPort describe(const std::string& name, const std::string& path, const std::string& device) {
    ListedPort port;
    port.name = name;
    port.path = path;
    port.device = device;
    port.usb = ports_UsbIdentity(device);
    // The by-id folder is scanned only for USB adapters.
    if (port.usb.present()) port.stablePath = ports_StablePath(device);
    return port;
}

std::string emptyListNote(const ComPortList& list) {
    const std::string dir = "COM_PORT_DIR is set to " + list.folderPath;
    switch (list.folder) {
        case ComFolder::Missing:
            return dir + ", which does not exist";
        case ComFolder::NotAFolder:
            return dir + ", which is not a folder";
        case ComFolder::Empty:
            return dir + ", an empty folder";
        case ComFolder::Listed:
            return "no COM1..COM255 in " + list.folderPath + " leads to a serial device";
        case ComFolder::System:
            break;
    }
    // System gives no note, as does any value the switch does not name.
    return {};
}

std::string portLine(const ListedPort& p) {
    std::string line = p.name;
    // The name is padded to 8 characters, so "COM3" becomes "COM3    " and the path starts at
    // column 10; the continuation line's 9 spaces put the stable path under it.
    line.resize(std::max<std::size_t>(line.size(), 8), ' ');
    line += " " + p.path;
    // A differing device shows as "/tmp/com/COM3 -> /dev/ttyUSB0"; an unnamed adapter has path
    // equal to device and gets no arrow.
    if (p.device != p.path) line += " -> " + p.device;
    if (p.usb.present())
        line += "  usb " + p.usb.vendorId + ":" + p.usb.productId + " serial " +
                (p.usb.serial.empty() ? "-" : p.usb.serial) + " driver " + p.usb.driver;
    if (!p.stablePath.empty()) line += "\n         " + p.stablePath;
    return line + "\n";
}

}  // namespace

PortListing ports_Listing() {
    PortListing listing;
    const ComPortList list = com_ListPorts();
    for (const ComPort& c : list.ports)
        listing.ports.push_back(describe("COM" + std::to_string(c.number), c.path, c.device));
    // The note is only kept when no COM port was listed.
    if (listing.ports.empty()) listing.note = emptyListNote(list);
    for (const std::string& node : ports_UsbAdapterNodes()) {
        // An adapter counts as named only when some port's device string equals its node exactly,
        // such as "/dev/ttyUSB0".
        const bool named = std::any_of(listing.ports.begin(), listing.ports.end(),
                                       [&](const ListedPort& p) { return p.device == node; });
        if (!named)
            listing.unnamed.push_back(describe(node.substr(node.rfind('/') + 1), node, node));
    }
    return listing;
}

std::string ports_ListingText(const PortListing& listing) {
    std::string text;
    // With unnamed adapters present there are serial devices, just no COM names, so the headline
    // says "no COM ports found".
    if (listing.ports.empty())
        text = std::string(listing.unnamed.empty() ? "no serial devices found"
                                                   : "no COM ports found") +
               (listing.note.empty() ? "" : ": " + listing.note) + "\n";
    for (const ListedPort& p : listing.ports) text += portLine(p);
    if (!listing.unnamed.empty()) {
        text += "without a COM name (give them with --device PATH):\n";
        for (const ListedPort& p : listing.unnamed) text += portLine(p);
    }
    return text;
}

std::string ports_ListingJson(const PortListing& listing) {
    std::string text;
    for (const ListedPort& p : listing.ports) text += events_Port(p.name, p.device, p.usb) + "\n";
    return text;
}
