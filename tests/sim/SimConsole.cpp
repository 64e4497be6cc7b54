#include "sim/SimConsole.h"

#include <cstdio>
#include <sstream>
#include <vector>

namespace sim {

namespace {

constexpr uint16_t kPresenceDetected = 0x004D;

std::vector<std::string> words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

std::string address(uint16_t a)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", a);
    return text;
}

// Where a model publishes, or why it does not yet.
std::string publicationOf(const SimNode& node, size_t element, uint32_t modelId)
{
    if (!node.provisioned())
        return "not sent: the device is not provisioned yet";
    const SimModel* m = node.element(element).findModel(modelId);
    if (!m || m->publication.address == 0)
        return "not sent: no publication is set yet (link it to a group on the floor map)";
    return "published to " + address(m->publication.address);
}

} // namespace

SimConsole::SimConsole(SimMesh& mesh, std::optional<size_t> switchNode, std::optional<size_t> sensorNode)
    : mesh_(mesh), switch_(switchNode), sensor_(sensorNode)
{
}

std::string SimConsole::help()
{
    return "commands:\n"
           "  on [N]      press button N of the switch (default 1) to switch on\n"
           "  off [N]     press button N of the switch (default 1) to switch off\n"
           "  motion      the sensor detects presence\n"
           "  still       the sensor detects no presence any more\n"
           "  status      the nodes and their states\n"
           "  help        this list\n";
}

std::string SimConsole::run(const std::string& line)
{
    const std::vector<std::string> w = words(line);
    if (w.empty())
        return "";
    const std::string& command = w[0];
    if ((command == "on" || command == "off") && w.size() <= 2)
        return pressSwitch(command == "on", w.size() == 2 ? w[1] : "1");
    if ((command == "motion" || command == "still") && w.size() == 1)
        return setPresence(command == "motion");
    if (command == "status" && w.size() == 1)
        return status();
    if (command == "help" && w.size() == 1)
        return help();
    return "unknown command \"" + line + "\"; type help for the list\n";
}

std::string SimConsole::pressSwitch(bool on, const std::string& buttonText)
{
    if (!switch_)
        return "there is no switch\n";
    std::string answer;
    mesh_.invoke([&] {
        SimNode& node = mesh_.node(*switch_);
        const size_t buttons = node.elementCount();
        char* end = nullptr;
        const long button = std::strtol(buttonText.c_str(), &end, 10);
        if (buttonText.empty() || *end || button < 1 || size_t(button) > buttons) {
            answer = "the switch has buttons 1 to " + std::to_string(buttons) + "\n";
            return;
        }
        const size_t element = size_t(button - 1);
        answer = "switch button " + std::to_string(button) + ": " + (on ? "on" : "off") + ", " +
                 publicationOf(node, element, model::GenericOnOffClient) + "\n";
        node.pressSwitch(element, on);
    });
    return answer;
}

std::string SimConsole::setPresence(bool present)
{
    if (!sensor_)
        return "there is no sensor\n";
    std::string answer;
    mesh_.invoke([&] {
        SimNode& node = mesh_.node(*sensor_);
        answer = std::string("sensor: ") + (present ? "presence detected" : "no presence") + ", " +
                 publicationOf(node, 0, model::SensorServer) + "\n";
        node.setSensorValue(0, kPresenceDetected, {uint8_t(present ? 1 : 0)});
    });
    return answer;
}

std::string SimConsole::status()
{
    std::string answer;
    mesh_.invoke([&] {
        for (size_t i = 0; i < mesh_.size(); ++i) {
            const SimNode& node = mesh_.node(i);
            answer += "node " + std::to_string(i + 1) + ": ";
            if (!node.provisioned()) {
                answer += "unprovisioned\n";
                continue;
            }
            answer += "provisioned at " + address(node.primaryAddress());
            for (size_t e = 0; e < node.elementCount(); ++e) {
                const SimElement& el = node.element(e);
                if (el.has(model::GenericOnOffServer))
                    answer += ", element " + std::to_string(e + 1) + (el.onOff ? " on" : " off");
            }
            answer += "\n";
        }
    });
    return answer;
}

} // namespace sim
