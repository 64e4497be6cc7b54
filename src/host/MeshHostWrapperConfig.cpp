// Configuration requests from the user interface: each writes its audit record
// and hands the request to the host, which posts it to its worker. Requests
// other than the node selection and the batch go to the selected node.
//
// Arguments are narrowed, not checked: addresses and key indexes to 16 bits,
// the proxy state, TTL, period and retransmit to 8 bits.
#include <QJsonObject>

#include "host/MeshHostWrapper.h"
#include "mesh/Formatting.h"

namespace {

// Turns configuration requests into an audit record followed by a call on the host, in that order.
// Small helpers narrow the integers and build the JSON details that several requests share, so the
// records of related requests carry the same keys. Most requests are recorded even when there is
// no host and then go no further; setting or clearing a publication and the batch TTL return first
// and leave no record. Results do not come back through these methods, which return nothing.
const QString kConfig = QStringLiteral("config");

// Keeps the low 16 bits, so an out-of-range value wraps instead of failing: 0x12345 becomes 0x2345
// and -1 becomes 0xFFFF. A caller that needs a range check must make it before calling.
uint16_t low16(int value) { return static_cast<uint16_t>(value); }
// Wraps in the same way at 8 bits: 300 becomes 44 and -1 becomes 255.
uint8_t low8(int value) { return static_cast<uint8_t>(value); }

// Narrows before formatting, so the address in an audit record is the one the host receives, even
// when the argument was out of range.
QString addressText(int value) { return formatHex16Text(low16(value)); }

// The element address is shown as narrowed, while the model identifier is used at full width here
// and in the host calls.
QJsonObject modelDetails(int elementAddr, unsigned int modelId) {
    return {{QStringLiteral("element"), addressText(elementAddr)}, {QStringLiteral("model_id"), formatHex(modelId)}};
}

// Key indexes are recorded as passed in, before the narrowing done for the host call: 65536 is
// recorded as 65536 but sent as 0.
QJsonObject keyIndexDetails(int netKeyIndex, int appKeyIndex) {
    return {{QStringLiteral("net_key_index"), netKeyIndex}, {QStringLiteral("app_key_index"), appKeyIndex}};
}

}  // namespace

void MeshHostWrapper::cfgSelectNode(int unicast) {
    emitAuditRecord(kConfig, QStringLiteral("select_node"), {{QStringLiteral("unicast"), addressText(unicast)}});
    if (host_) host_->cfgSelectNode(low16(unicast));
}

void MeshHostWrapper::cfgCompositionGet() {
    emitAuditRecord(kConfig, QStringLiteral("composition_get"));
    if (host_) host_->cfgCompositionGet();
}

// The delay is passed on as it is, with no lower or upper limit applied here. The record is
// written at the time of the request, not when the delay runs out.
void MeshHostWrapper::cfgCompositionGetAfterDelay(int delayMs) {
    emitAuditRecord(kConfig, QStringLiteral("composition_get_delayed"), {{QStringLiteral("delay_ms"), delayMs}});
    if (host_) host_->cfgCompositionGetAfterDelay(delayMs);
}

// Recorded on every call, since nothing here tells whether a delayed request is still pending.
void MeshHostWrapper::cancelDelayedCfgCompositionGet() {
    emitAuditRecord(kConfig, QStringLiteral("composition_get_delayed_cancel"));
    if (host_) host_->cancelDelayedCfgCompositionGet();
}

void MeshHostWrapper::cfgAppKeyAdd(int netKeyIndex, int appKeyIndex) {
    emitAuditRecord(kConfig, QStringLiteral("app_key_add"), keyIndexDetails(netKeyIndex, appKeyIndex));
    if (host_) host_->cfgAppKeyAdd(low16(netKeyIndex), low16(appKeyIndex));
}

void MeshHostWrapper::cfgAppKeyDelete(int netKeyIndex, int appKeyIndex) {
    emitAuditRecord(kConfig, QStringLiteral("app_key_delete"), keyIndexDetails(netKeyIndex, appKeyIndex));
    if (host_) host_->cfgAppKeyDelete(low16(netKeyIndex), low16(appKeyIndex));
}

void MeshHostWrapper::cfgGattProxyGet() {
    emitAuditRecord(kConfig, QStringLiteral("gatt_proxy_get"));
    if (host_) host_->cfgGattProxyGet();
}

void MeshHostWrapper::cfgGattProxySet(int proxy) {
    // The record holds the full integer, whereas the host gets its low 8 bits.
    emitAuditRecord(kConfig, QStringLiteral("gatt_proxy_set"), {{QStringLiteral("proxy"), proxy}});
    if (host_) host_->cfgGattProxySet(low8(proxy));
}

// Extends the shared model details with the key index before recording them. Bind and unbind use
// the same detail keys, so only the action name tells their records apart.
void MeshHostWrapper::cfgModelAppBind(int elementAddr, unsigned int modelId, int appKeyIndex) {
    QJsonObject details = modelDetails(elementAddr, modelId);
    details.insert(QStringLiteral("app_key_index"), appKeyIndex);
    emitAuditRecord(kConfig, QStringLiteral("model_app_bind"), details);
    if (host_) host_->cfgModelAppBind(low16(elementAddr), modelId, low16(appKeyIndex));
}

void MeshHostWrapper::cfgModelAppUnbind(int elementAddr, unsigned int modelId, int appKeyIndex) {
    QJsonObject details = modelDetails(elementAddr, modelId);
    details.insert(QStringLiteral("app_key_index"), appKeyIndex);
    emitAuditRecord(kConfig, QStringLiteral("model_app_unbind"), details);
    if (host_) host_->cfgModelAppUnbind(low16(elementAddr), modelId, low16(appKeyIndex));
}

void MeshHostWrapper::cfgNodeReset() {
    emitAuditRecord(kConfig, QStringLiteral("node_reset"));
    if (host_) host_->cfgNodeReset();
}

void MeshHostWrapper::cfgModelSubAdd(int elementAddr, unsigned int modelId, int addr) {
    QJsonObject details = modelDetails(elementAddr, modelId);
    details.insert(QStringLiteral("addr"), addressText(addr));
    emitAuditRecord(kConfig, QStringLiteral("model_subscription_add"), details);
    if (host_) host_->cfgModelSubAdd(low16(elementAddr), modelId, low16(addr));
}

void MeshHostWrapper::cfgModelSubDel(int elementAddr, unsigned int modelId, int addr) {
    QJsonObject details = modelDetails(elementAddr, modelId);
    details.insert(QStringLiteral("addr"), addressText(addr));
    emitAuditRecord(kConfig, QStringLiteral("model_subscription_delete"), details);
    if (host_) host_->cfgModelSubDel(low16(elementAddr), modelId, low16(addr));
}

// Without a host this returns before building the details, so a record here means that the request
// was handed over.
void MeshHostWrapper::cfgModelPubSet(int elementAddr, unsigned int modelId, int pubAddr, int appKeyIndex, int ttl,
                                     int period, int retransmit) {
    if (!host_) return;
    QJsonObject details = modelDetails(elementAddr, modelId);
    details.insert(QStringLiteral("pub_addr"), addressText(pubAddr));
    details.insert(QStringLiteral("app_key_index"), appKeyIndex);
    details.insert(QStringLiteral("ttl"), ttl);
    details.insert(QStringLiteral("period"), period);
    // TTL, period and retransmit are recorded unnarrowed; the narrowing to 8 bits happens only in
    // the host call below.
    details.insert(QStringLiteral("retransmit"), retransmit);
    emitAuditRecord(kConfig, QStringLiteral("model_publication_set"), details);
    // The host takes the model identifier last.
    host_->cfgModelPublicationSet(low16(elementAddr), low16(pubAddr), low16(appKeyIndex), low8(ttl), low8(period),
                                  low8(retransmit), modelId);
}

void MeshHostWrapper::batchSetPublicationTtl(int ttl) {
    if (!host_) return;
    emitAuditRecord(kConfig, QStringLiteral("batch_set_publication_ttl"), {{QStringLiteral("ttl"), ttl}});
    addHostLogLine(QStringLiteral("[CFG] Batch Set TTL requested ttl=%1").arg(ttl));
    host_->batchSetPublicationTtl(low8(ttl));
}

// Clearing has no host call of its own: it is a publication set with every field zero. Address 0
// is the unassigned address in Bluetooth Mesh, which turns publishing off, so the other zeros
// carry no settings.
void MeshHostWrapper::cfgModelPubClear(int elementAddr, unsigned int modelId) {
    if (!host_) return;
    emitAuditRecord(kConfig, QStringLiteral("model_publication_clear"), modelDetails(elementAddr, modelId));
    host_->cfgModelPublicationSet(low16(elementAddr), 0, 0, 0, 0, 0, modelId);
}
