/*
 * Turns palette type keys into device templates and translates between profiles, light model names
 * and kind words. A key is split at its underscores by deviceTemplateFromTypeKey, and
 * lightModelsForTemplate then derives the model list; for light profiles profileFromLightModels
 * leads back, so "ctl" becomes OnOff and CTL and then "ctl" again. The last two functions write a
 * card record as JSON for a drop and read it back, and their key names must stay the same on both
 * sides. Apart from a constant name table no state is kept.
 */
#include "ui/map/DeviceCatalogue.h"

#include <cmath>
#include <limits>

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

bool anyModelIs(const QStringList& models, const char* name) {
    return models.contains(QLatin1String(name), Qt::CaseInsensitive);
}

DeviceTemplate sensorTemplate(const QString& profile, int channels, int application) {
    return {Sensor, QStringLiteral("Sensor"), profile, channels, application, true};
}

}  // namespace

// Empty parts are skipped, so "led__ctl" reads like "led_ctl". An empty key or an unknown first
// word returns the default template, whose valid flag is false.
DeviceTemplate deviceTemplateFromTypeKey(const QString& key) {
    const QStringList parts = key.split(QLatin1Char('_'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) return {};
    const QString first = parts[0].trimmed().toLower();
    const QString second = parts.size() > 1 ? parts[1] : QString();
    auto secondIs = [&](const char* word) { return second.compare(QLatin1String(word), Qt::CaseInsensitive) == 0; };

    // Both word orders are accepted, and this must come before the kind lookup because "presence"
    // is no kind word. Later parts are ignored here, so a trailing number does not change the
    // channel count.
    if ((first == QLatin1String("presence") && secondIs("sensor")) ||
        (first == QLatin1String("sensor") && secondIs("presence"))) {
        return sensorTemplate(QStringLiteral("presence"), 1, 1);
    }
    if ((first == QLatin1String("environment") && secondIs("sensor")) ||
        (first == QLatin1String("sensor") && secondIs("environment"))) {
        return sensorTemplate(QStringLiteral("environment"), 4, 2);
    }

    DeviceTemplate t;
    t.kind = deviceKindFromString(first);
    if (t.kind == UnknownKind) return {};
    t.valid = true;

    bool lastNumeric = false;
    if (parts.size() >= 2) {
        // A last part that is no number leaves one channel. Otherwise 0, 1 and negative values
        // give 1, 3 gives 4, and other values such as 2 or 5 are kept.
        const int v = parts.last().toInt(&lastNumeric, 10);
        // Three-channel devices do not exist: 3 reads as the four-channel variant.
        if (lastNumeric) t.channelCount = v == 3 ? 4 : (v < 2 ? 1 : v);
    }
    // The second part is the profile unless it is the channel number itself: "dimmer_ctl_2" gives
    // "ctl", while "switch_2" gives none.
    if (parts.size() >= 2 && !(lastNumeric && parts.size() == 2)) {
        t.profile = second.trimmed().toLower();
        if (t.profile == QLatin1String("ll")) t.profile = QStringLiteral("lightness");
    }

    switch (t.kind) {
    case Led:
    case Dimmer:
        t.type = t.kind == Led ? QStringLiteral("LightServer") : QStringLiteral("LightEncoder");
        if (t.profile.isEmpty()) t.profile = QStringLiteral("ctl");
        break;
    case Switch:
        t.type = QStringLiteral("LightEncoder");
        // Switches are on/off whatever profile the key names, so the parsed word is overwritten.
        t.profile = QStringLiteral("onoff");
        break;
    case Sensor:
        t.type = QStringLiteral("Sensor");
        if (t.profile == QLatin1String("environment")) {
            t.application = 2;
            t.channelCount = 4;
        } else {
            // A sensor key without a profile is judged by its channels: "sensor_4" gets
            // application 2, "sensor" gets 1.
            t.application = t.channelCount == 4 ? 2 : 1;
        }
        break;
    case Nfc:
        t.type = QStringLiteral("Nfc");
        t.application = 3;
        break;
    default: break;
    }
    return t;
}

// A sensor lists its profile as its only model. Lights, dimmers and switches start with OnOff and
// add at most one more; an unknown profile adds none, and other kinds give an empty list.
QStringList lightModelsForTemplate(const DeviceTemplate& t) {
    if (t.kind == Sensor && !t.profile.isEmpty()) return {t.profile};
    if (t.kind != Led && t.kind != Dimmer && t.kind != Switch) return {};
    QStringList models{QStringLiteral("OnOff")};
    if (t.profile == QLatin1String("hsl")) models.append(QStringLiteral("HSL"));
    else if (t.profile == QLatin1String("lightness")) models.append(QStringLiteral("Lightness"));
    else if (t.profile == QLatin1String("ctl")) models.append(QStringLiteral("CTL"));
    return models;
}

QString profileFromLightModels(const QStringList& models) {
    // OnOff is tested last because it accompanies the richer models in the lists built above;
    // tested first, it would hide them.
    if (anyModelIs(models, "HSL")) return QStringLiteral("hsl");
    if (anyModelIs(models, "CTL")) return QStringLiteral("ctl");
    if (anyModelIs(models, "Lightness")) return QStringLiteral("lightness");
    if (anyModelIs(models, "OnOff")) return QStringLiteral("onoff");
    return {};
}

// A known kind decides alone. Otherwise the type does, and since dimmers and switches share
// "LightEncoder", a dimming model tells them apart.
QString deviceKindWord(const DeviceCardData& data) {
    if (data.kind != UnknownKind) return nodeTypeText(data.kind).toLower();
    if (data.type == QLatin1String("LightServer")) return QStringLiteral("led");
    if (data.type == QLatin1String("LightEncoder")) {
        const QStringList& m = data.lightModels;
        const bool dims = anyModelIs(m, "CTL") || anyModelIs(m, "Lightness") || anyModelIs(m, "LL");
        return dims ? QStringLiteral("dimmer") : QStringLiteral("switch");
    }
    if (data.type.compare(QLatin1String("Nfc"), Qt::CaseInsensitive) == 0) return QStringLiteral("nfc");
    return QStringLiteral("sensor");
}

QString deviceDisplayName(const QString& key) {
    static const QHash<QString, QString> names = {
        {QStringLiteral("led_ctl"), QStringLiteral("LED CTL")},
        {QStringLiteral("led_lightness"), QStringLiteral("LED Lightness")},
        {QStringLiteral("led_onoff"), QStringLiteral("LED OnOff")},
        {QStringLiteral("led_hsl"), QStringLiteral("LED HSL")},
        {QStringLiteral("dimmer_ctl_1"), QStringLiteral("Dimmer CTL 1-Ch.")},
        {QStringLiteral("dimmer_ctl_2"), QStringLiteral("Dimmer CTL 2-Ch.")},
        {QStringLiteral("dimmer_ll_1"), QStringLiteral("Dimmer LL 1-Ch.")},
        {QStringLiteral("dimmer_ll_2"), QStringLiteral("Dimmer LL 2-Ch.")},
        {QStringLiteral("switch_1"), QStringLiteral("Switch 1 Button")},
        {QStringLiteral("switch_2"), QStringLiteral("Switch 2 Buttons")},
        {QStringLiteral("switch_4"), QStringLiteral("Switch 4 Buttons")},
        {QStringLiteral("sensor_presence"), QStringLiteral("Motion Detector")},
        {QStringLiteral("sensor_environment"), QStringLiteral("Environment Sensor")},
        {QStringLiteral("nfc"), QStringLiteral("NFC")},
    };
    return names.value(key);
}

QByteArray deviceChannelsMimeData(const DeviceCardData& data) {
    QJsonObject obj;
    obj.insert(QLatin1String("deviceType"), data.type);
    // The kind travels as a word, not a number. An unknown kind is written as "Unknown", which is
    // not in the kind table and so reads back as UnknownKind.
    obj.insert(QLatin1String("displayProfile"), nodeTypeText(data.kind));
    obj.insert(QLatin1String("lightModels"), QJsonArray::fromStringList(data.lightModels));
    obj.insert(QLatin1String("numberOfChannels"), data.channelCount);
    return QJsonDocument(obj).toJson(QJsonDocument::Compact);
}

bool readDeviceChannelsMimeData(const QByteArray& bytes, DeviceCardData& out) {
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (!doc.isObject()) return false;
    const QJsonObject obj = doc.object();
    DeviceCardData data;
    data.type = obj.value(QLatin1String("deviceType")).toString();
    const QJsonValue count = obj.value(QLatin1String("numberOfChannels"));
    const double n = count.toDouble();
    // A missing or non-numeric count and a fraction such as 2.5 fall back to one channel. The
    // range check comes before the cast, because converting a double outside the range of int is
    // undefined.
    const bool integral = count.isDouble() && std::trunc(n) == n && n >= std::numeric_limits<int>::min() &&
                          n <= std::numeric_limits<int>::max();
    data.channelCount = integral ? static_cast<int>(n) : 1;
    data.kind = deviceKindFromString(obj.value(QLatin1String("displayProfile")).toString());
    for (const QJsonValue& v : obj.value(QLatin1String("lightModels")).toArray()) data.lightModels.append(v.toString());
    // The record is filled in a local first, so fields the JSON does not carry get their defaults
    // rather than old values from the caller.
    out = data;
    return true;
}
