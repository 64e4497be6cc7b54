#pragma once
// The kinds of map devices and the record a device card shows.
#include <QByteArray>
#include <QString>
#include <QStringList>

enum DeviceKind { Led = 0, Dimmer = 1, Switch = 2, Sensor = 3, Nfc = 4, UnknownKind = 5 };

// "led", "dimmer", "switch", "sensor", "nfc" (any case) to their code; else 5.
int deviceKindFromString(const QString& word);
// "Led", "Dimmer", "Switch", "Sensor", "Nfc" or "Unknown".
QString nodeTypeText(int kind);

struct DeviceCardData {
    QString type;
    int channelCount = 1;
    QStringList lightModels;
    int kind = UnknownKind;
    bool linked = true;
    bool showLiveState = false;
    QByteArray channelOn;  // one byte per channel, non-zero when on
    int lightness = -1;
    int temperature = -1;
    int hue = -1;
    int saturation = -1;
};
