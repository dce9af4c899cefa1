// ports: COM1 to COM9 (and above, where present), free or held, and the adapters.
#include <cstdio>

#include "Commands.h"
#include "Interrupts.h"
#include "PortTexts.h"
#include "Radio.h"
#include "serial/PortTables.h"

int Ports(const Options& o)
{
    const std::vector<std::string> present = SerialDevices();
    for (const std::string& name : ComNames(present)) {
        const std::string device = ResolveComName(name, present);
        std::string state = "absent";
        PortResult availability;
        if (!device.empty()) {
            // Told without changing the port: whoever uses it finds it as it was.
            availability = PortAvailability(name);
            switch (availability.reason) {
            case PortFault::None: state = "free"; break;
            case PortFault::Held: state = "held"; break;
            case PortFault::NoPermission: state = "not permitted"; break;
            case PortFault::NotSerial: state = "not a serial device"; break;
            case PortFault::Absent: state = "absent"; break;
            default: state = "error"; break;
            }
        }
        // Which adapter it is: the names that find it again, and what it says it is.
        const PortDetails d = device.empty() ? PortDetails{} : DescribePort(device);
        const std::pair<const char*, const std::string*> details[] = {
            {"vendor_id", &d.vendorId}, {"product_id", &d.productId}, {"manufacturer", &d.manufacturer},
            {"product", &d.product},    {"serial", &d.serial},        {"friendly_name", &d.friendlyName},
            {"by_id", &d.byId},         {"by_path", &d.byPath},
        };
        if (o.json) {
            Json line{{"port", name}, {"device", device}, {"state", state}};
            if (availability.reason == PortFault::Held) line["held_by"] = HeldText(availability);
            for (const auto& [key, value] : details)
                if (!value->empty()) line[key] = *value;
            line["ok"] = true;
            if (!o.quiet) std::fputs(JsonLine(line).c_str(), stdout);
        } else if (!o.quiet) {
            char head[128];
            std::snprintf(head, sizeof head, "%-5s %-24s %-13s", name.c_str(), device.empty() ? "-" : device.c_str(),
                          state.c_str());
            std::string text = std::string(head) + " " + AdapterText(d);
            text.erase(text.find_last_not_of(' ') + 1);
            // Who holds it, on a line of its own under the port's.
            if (availability.reason == PortFault::Held) text += "\n      " + HeldText(availability);
            std::puts(text.c_str());
        }
    }
    return g_interrupted ? InterruptedExit() : ExitDone;
}
