// Key and group lists of the open area: read on the host worker, published
// on the GUI thread through the store.
#include "host/MeshHostWrapper.h"

void MeshHostWrapper::requestNetKeys() {
    if (!host_) return;
    host_->post([this] {
        ProjectDatabase* db = host_->projectDb();
        QVariantList indices;
        if (db) {
            for (const NetKeyRecord& key : db->netKeys()) indices.append(int(key.netKeyIndex));
        }
        queueOnGuiThread([this, indices = std::move(indices)] {
            emitUiEvent(UiBusEvent::NetKeyList, {{QStringLiteral("indices"), indices}});
        });
    });
}

void MeshHostWrapper::requestGroups() {
    if (!host_) return;
    host_->post([this] {
        ProjectDatabase* db = host_->projectDb();
        std::vector<GroupRecord> groups;
        if (db) groups = db->listGroups();
        queueOnGuiThread([this, groups = std::move(groups)] {
            emitUiEvent(UiBusEvent::GroupList, {{QStringLiteral("groups"), groupsToVariantList(groups)}});
        });
    });
}
