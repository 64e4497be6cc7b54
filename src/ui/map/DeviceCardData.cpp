/*
 * Converts device kinds between words and codes through one table, whose first column is read
 * without regard to case.
 */
#include "ui/map/DeviceCardData.h"

#include <array>

namespace {

struct KindText {
    const char* word;
    const char* nodeType;
};

// The row index is the code, so rows must follow DeviceKind: "switch" in row 2 gives Switch = 2.
const std::array<KindText, 5> kKinds = {{
    {"led", "Led"},
    {"dimmer", "Dimmer"},
    {"switch", "Switch"},
    {"sensor", "Sensor"},
    {"nfc", "Nfc"},
}};

}  // namespace

int deviceKindFromString(const QString& word) {
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
        if (word.compare(QLatin1String(kKinds[i].word), Qt::CaseInsensitive) == 0) return static_cast<int>(i);
    }
    return UnknownKind;
}

QString nodeTypeText(int kind) {
    if (kind < 0 || kind >= static_cast<int>(kKinds.size())) return QStringLiteral("Unknown");
    return QLatin1String(kKinds[static_cast<std::size_t>(kind)].nodeType);
}
