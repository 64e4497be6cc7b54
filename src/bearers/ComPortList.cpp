#include "bearers/ComPortList.h"

#include <QSerialPortInfo>
#include <algorithm>

#include "platform/SerialPort.h"

std::vector<ComPortEntry> availableComPorts() {
    std::vector<ComPortEntry> out;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        ComPortEntry e;
        e.path = info.systemLocation().toStdString();
        e.portNumber = platform::serialPortNumber(e.path);
        e.description = info.description().toStdString();
        if (e.portNumber != 0) out.push_back(std::move(e));
    }
    std::sort(out.begin(), out.end(),
              [](const ComPortEntry& a, const ComPortEntry& b) { return a.portNumber < b.portNumber; });
    return out;
}
