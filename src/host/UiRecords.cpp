/*
 * Converts stored node, group and key records into the value types that the user interface reads.
 * A node is copied level by level, from node to elements to models, and each vendor model id is
 * brought into one form on the way. The results hold their own data and do not refer back to the
 * records.
 */
#include "host/UiRecords.h"

#include "mesh/Formatting.h"

namespace {

constexpr quint16 kDefaultVendorCompanyId = 0x0166;

// Exchanges the 16-bit halves: 0x00010166 becomes 0x01660001.
quint32 swapHalves(quint32 id) { return (id << 16) | (id >> 16); }

UiModelDetails modelDetails(const ModelRecord& model, quint16 companyId) {
    UiModelDetails out;
    out.modelId = normaliseVendorModelId(model.modelId, companyId);
    out.boundAppKeys.reserve(static_cast<qsizetype>(model.boundAppKeys.size()));
    for (uint16_t index : model.boundAppKeys) out.boundAppKeys.append(index);
    out.subscribeAddr.reserve(static_cast<qsizetype>(model.subscribeAddr.size()));
    for (uint32_t address : model.subscribeAddr) out.subscribeAddr.append(address);
    out.publicationAddr = model.publicationAddr;
    out.publicationTtl = model.publicationTtl;
    out.publicationPeriod = model.publicationPeriod;
    out.publicationRetransmit = model.publicationRetransmit;
    return out;
}

}  // namespace

UiNodeDetails nodeDetails(const NodeRecord& node) {
    UiNodeDetails out;
    out.unicast = node.unicast;
    out.name = QString::fromStdString(node.name);
    out.side = QString::fromStdString(node.side);
    out.mac = macToStringReversed(node.mac);
    out.numElements = node.numElements;
    for (uint16_t index : node.netKeyIndexes) out.netKeyIndexes.append(index);
    for (const NodeAppKey& pair : node.appKeyIndexes) out.appKeyIndexes.append({pair.netKeyIndex, pair.appKeyIndex});
    for (const ElementRecord& element : node.elements) {
        UiElementDetails e;
        e.unicast = element.unicast;
        e.side = QString::fromStdString(element.side);
        // The company id is known only at node level, so it is handed down for the model ids.
        for (const ModelRecord& model : element.models) e.models.append(modelDetails(model, node.companyId));
        out.elements.append(std::move(e));
    }
    return out;
}

QList<UiNodeDetails> buildNodeDetails(const std::vector<NodeRecord>& nodes) {
    QList<UiNodeDetails> out;
    out.reserve(static_cast<qsizetype>(nodes.size()));
    for (const NodeRecord& node : nodes) out.append(nodeDetails(node));
    return out;
}

// Puts the company id in the upper half. Ids up to 0xFFFF have no company part and pass unchanged.
// The node's own company is tried first, then the default: for company 0x0059, 0x00010059 becomes
// 0x00590001. An id that matches neither is returned as it is.
quint32 normaliseVendorModelId(quint32 modelId, quint16 companyId) {
    if (modelId <= 0xFFFF) return modelId;
    const quint16 hi = static_cast<quint16>(modelId >> 16);
    const quint16 lo = static_cast<quint16>(modelId & 0xFFFF);
    // Zero must not be compared: 0x00020000 would match in its lower half and turn into
    // 0x00000002, which looks like an id without a company.
    if (companyId != 0) {
        if (hi == companyId) return modelId;
        if (lo == companyId) return swapHalves(modelId);
    }
    if (hi == kDefaultVendorCompanyId) return modelId;
    if (lo == kDefaultVendorCompanyId) return swapHalves(modelId);
    return modelId;
}

QString keyHex(const Key128& key) {
    QString out;
    out.reserve(32);
    for (uint8_t byte : key) out += formatHexByte(byte);
    return out;
}

QVariantList groupsToVariantList(const std::vector<GroupRecord>& groups) {
    QVariantList out;
    out.reserve(static_cast<qsizetype>(groups.size()));
    for (const GroupRecord& group : groups) {
        QVariantMap entry;
        entry.insert(QStringLiteral("name"), QString::fromStdString(group.name));
        entry.insert(QStringLiteral("isVirtual"), group.isVirtual);
        // The uuid key exists only for virtual groups, so readers should check isVirtual first.
        if (group.isVirtual) entry.insert(QStringLiteral("uuid"), keyHex(group.labelUuid));
        entry.insert(QStringLiteral("addr"), static_cast<int>(group.address));
        out.append(entry);
    }
    return out;
}

// Qt finds these types by name when a signal or queued call spells its parameter as QVector, so
// this has to run before the first such use.
void registerUiRecordListAliases() {
    qRegisterMetaType<UiKeyRecord>("UiKeyRecord");
    qRegisterMetaType<UiNetKeyRecord>("UiNetKeyRecord");
    qRegisterMetaType<UiAppKeyRecord>("UiAppKeyRecord");
    qRegisterMetaType<UiAreaKeyMapRecord>("UiAreaKeyMapRecord");
    qRegisterMetaType<QList<UiKeyRecord>>("QVector<UiKeyRecord>");
    qRegisterMetaType<QList<UiNetKeyRecord>>("QVector<UiNetKeyRecord>");
    qRegisterMetaType<QList<UiAppKeyRecord>>("QVector<UiAppKeyRecord>");
    qRegisterMetaType<QList<UiAreaKeyMapRecord>>("QVector<UiAreaKeyMapRecord>");
}
