// The tool tip of a device channel: kind, model, channel number and device.
#include "ui/map/Canvas.h"
#include "ui/map/DeviceClasses.h"
#include "ui/map/MapLinkStore.h"

namespace {

// Matches a whole entry of the list without regard to case, so "ctl" finds "CTL" but not "CTL
// Server".
bool hasModel(const MapNode& node, const char* word) {
    return node.lightModels.contains(QLatin1String(word), Qt::CaseInsensitive);
}

// The tests run in order and the first hit wins. The two light tests come before the profile word,
// and a node that passes none of the four counts as a sensor.
QString kindLabel(const MapNode& node) {
    if (isLightServerNode(node)) return QStringLiteral("LED");
    if (isDimmerOrCtlEncoder(node)) return QStringLiteral("DIMMER");
    if (node.displayProfile.compare(QLatin1String("Switch"), Qt::CaseInsensitive) == 0) return QStringLiteral("SWITCH");
    if (node.displayProfile.compare(QLatin1String("Nfc"), Qt::CaseInsensitive) == 0) return QStringLiteral("NFC");
    return QStringLiteral("SENSOR");
}

// The richer models are asked for first, so a node listing OnOff and CTL reads "CTL". With no
// known model the first entry is shown as it stands, and an empty list gives an empty string.
QString modelLabel(const MapNode& node) {
    if (hasModel(node, "HSL")) return QStringLiteral("HSL");
    if (hasModel(node, "CTL")) return QStringLiteral("CTL");
    if (hasModel(node, "Lightness") || hasModel(node, "LL")) return QStringLiteral("LL");
    if (hasModel(node, "OnOff")) return QStringLiteral("OnOff");
    if (hasModel(node, "presence")) return QStringLiteral("presence");
    if (hasModel(node, "environment")) return QStringLiteral("env");
    return node.lightModels.value(0);
}

}  // namespace

QString Canvas::channelToolTipText(const QString& mapNodeId, const QString& mapChannelId) const {
    const QString nodeId = mapNodeId.trimmed();
    const QString channelId = mapChannelId.trimmed();
    const MapNode* node = nullptr;
    for (const MapNode& n : mapNodes) {
        if (n.mapNodeId == nodeId) {
            node = &n;
            break;
        }
    }
    // An empty text tells the card to hide its tip, which it does for an unknown node or a point
    // that lies on no channel.
    if (!node || channelId.isEmpty()) return {};

    QStringList parts{kindLabel(*node)};
    const QString model = modelLabel(*node);
    if (!model.isEmpty()) parts.append(model);

    // Address 0 stands for "no link". Because a failed loadLinks() also gives 0, the later use of
    // linkStore_ is reached only after the links have loaded.
    const quint16 address = loadLinks() ? linkStore_->addressForMapId(channelId) : 0;
    if (address == 0) {
        parts.append(QStringLiteral("Not linked"));
        return parts.join(QStringLiteral(", "));
    }
    const std::optional<TreeNodeEntry> entry = treeNodeLookup_ ? treeNodeLookup_(address) : std::nullopt;
    // indexOf gives -1 for an absent address, so 0 means "no number yet" and the position among
    // the node's own channels is used instead; index 2 reads "ch 3".
    qsizetype n = entry ? entry->channelElementAddresses.indexOf(address) + 1 : 0;
    if (n == 0) {
        for (qsizetype i = 0; i < node->channels.size(); ++i) {
            if (node->channels[i].mapChannelId == channelId) n = i + 1;
        }
    }
    if (parts.first() != QLatin1String("SENSOR")) parts.append(QStringLiteral("ch %1").arg(n));

    QString device = entry ? entry->macText.trimmed().toUpper() : QString();
    if (device.isEmpty()) {
        // Without a MAC text from the tree, the last word of the node's stored key serves, but
        // only if it holds a colon.
        const QString key = linkStore_->uuidForMapId(nodeId);
        const QString last = key.section(QLatin1Char(' '), -1, -1, QString::SectionSkipEmpty).trimmed().toUpper();
        if (last.contains(QLatin1Char(':'))) device = last;
    }
    parts.append(device.isEmpty() ? QStringLiteral("Linked") : device);
    return parts.join(QStringLiteral(", "));
}
