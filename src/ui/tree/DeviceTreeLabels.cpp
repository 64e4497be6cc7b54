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
    const QString address = QStringLiteral("%1").arg(element.unicast, 4, 16, QLatin1Char('0')).toUpper();
    const QString models = QString::number(element.models.size());
    const QString side = shortSideText(element.side);
    if (side.isEmpty()) return QStringLiteral("Elem 0x%1, (%2m)").arg(address, models);
    return QStringLiteral("Elem 0x%1 (%2m) (%3)").arg(address, models, side);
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
    return QStringLiteral("node:%1").arg(unicast);
}

QString nodeLinkKey(int unicast)
{
    return QStringLiteral("node:%1").arg(unicast);
}

QString elementLinkKey(quint16 address)
{
    return QStringLiteral("element:%1").arg(address);
}

}  // namespace tree
