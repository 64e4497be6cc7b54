#include "ui/tree/DeviceTreeLabels.h"

namespace tree {

QString nodeDisplayName(const QString& name)
{
    QString shown = name;
    if (shown.startsWith(QLatin1String("Node_"))) shown = shown.mid(5);
    return shown.isEmpty() ? QStringLiteral("(unnamed)") : shown;
}

QString channelModeNodeLabel(const UiNodeDetails& node, int channelCount, const QString& kind)
{
    if (kind.isEmpty()) return node.mac;
    if (kind.startsWith(QLatin1String("LED")) || kind.startsWith(QLatin1String("DIM")) ||
        kind.startsWith(QLatin1String("SEN")) || kind == QLatin1String("SWI"))
        return QStringLiteral("%1, %2 Ch, %3").arg(kind, QString::number(channelCount), node.mac);
    return QStringLiteral("%1, %2").arg(kind, node.mac);
}

QString elementViewNodeLabel(const UiNodeDetails& node, const SensorDescriptors& descriptors)
{
    const QString kind = deviceKindLabel(node, true, descriptors);
    const QString channels = QStringLiteral("%1 Ch").arg(channelElementAddresses(node).size());
    const QString name = nodeDisplayName(node.name);
    if (kind.isEmpty()) return QStringLiteral("%1, %2, %3").arg(channels, name, node.mac);
    return QStringLiteral("%1, %2, %3, %4").arg(kind, channels, name, node.mac);
}

QString channelViewNodeLabel(const UiNodeDetails& node, const SensorDescriptors& descriptors)
{
    return channelModeNodeLabel(node, nodeChannelCount(node), deviceKindLabel(node, false, descriptors));
}

QString shortSideText(const QString& side)
{
    const QString s = side.trimmed();
    static const std::pair<const char*, const char*> shortForms[] = {
        {"server", "srv"}, {"client", "cli"}, {"server_client", "srv_cli"}, {"client_server", "cli_srv"}};
    for (const auto& [longForm, shortForm] : shortForms)
        if (s.compare(QLatin1String(longForm), Qt::CaseInsensitive) == 0) return QLatin1String(shortForm);
    return s;
}

QString elementRowLabel(const UiElementDetails& element)
{
    // Put together piece by piece: made for every element row of every rebuild.
    const QString side = shortSideText(element.side);
    QString label;
    label.reserve(24 + side.size());
    label += QLatin1String("Elem 0x");
    const QString address = QString::number(element.unicast, 16).toUpper();
    for (qsizetype i = address.size(); i < 4; ++i) label += QLatin1Char('0');
    label += address;
    label += side.isEmpty() ? QLatin1String(", (") : QLatin1String(" (");
    label += QString::number(element.models.size());
    label += QLatin1String("m)");
    if (!side.isEmpty()) {
        label += QLatin1String(" (");
        label += side;
        label += QLatin1Char(')');
    }
    return label;
}

QString hexAddressTextUpper(quint16 address)
{
    return QStringLiteral("0x%1").arg(address, 4, 16, QLatin1Char('0')).toUpper();
}

QString appKeyIndexText(int index)
{
    return QStringLiteral("AppKeyIndex 0x%1").arg(quint16(index), 4, 16, QLatin1Char('0'));
}

QString nodePathKey(int unicast)
{
    return QLatin1String("node:") + QString::number(unicast);
}

QString nodeLinkKey(int unicast)
{
    return QLatin1String("node:") + QString::number(unicast);
}

QString elementLinkKey(quint16 address)
{
    return QLatin1String("element:") + QString::number(address);
}

}  // namespace tree
