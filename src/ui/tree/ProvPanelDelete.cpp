// Deleting nodes from the tree: one question for the whole list, then one
// node at a time, each step ending when the node has left the node snapshot.
#include <QMessageBox>
#include <QTimer>

#include "host/MeshHostWrapper.h"
#include "ui/common/Dialogs.h"
#include "ui/common/WrapperCall.h"
#include "ui/tree/MeshNodeKey.h"
#include "ui/tree/MeshMapLinking.h"
#include "ui/tree/ProvPanel.h"

namespace {

// Deletes the chosen nodes strictly one after another. A confirmed request fills deleteQueue_, and
// deleteNextNode takes one address into deletingUnicast_ and asks the host to reset or remove that
// node. The step stays open until a later node snapshot lacks the address; then the node's map
// links are cleaned up and the next address is taken. A failed reset leads to a second question,
// whose answer either removes the node from the project or skips it. A deletingUnicast_ above zero
// marks an open step, so it has to be zero before the next one can start.
const UiNodeDetails* findNode(const MeshHostWrapper* host, int unicast)
{
    for (const UiNodeDetails& n : host->nodesSnapshot())
        if (int(n.unicast) == unicast) return &n;
    return nullptr;
}

// Falls back to "(unknown)" for a missing node or an empty MAC, so the question still has one line
// for each address.
QString macTextOf(const MeshHostWrapper* host, int unicast)
{
    const UiNodeDetails* n = findNode(host, unicast);
    return n && !n->mac.isEmpty() ? n->mac : QStringLiteral("(unknown)");
}

QString deleteQuestion(bool projectOnly, const QStringList& macs)
{
    const QString joined = macs.join(QLatin1Char('\n'));
    if (macs.size() == 1)
        return projectOnly ? QStringLiteral("GATT is not connected, so the device cannot be reset.\n"
                                            "Delete device MAC %1 from the project anyway?")
                                 .arg(joined)
                           : QStringLiteral("Are you sure?\nYou want to DELETE device MAC %1.\nThis cannot be undone.")
                                 .arg(joined);
    return projectOnly ? QStringLiteral("GATT is not connected, so the devices cannot be reset.\n"
                                        "Delete these device MACs from the project anyway?\n%1\n")
                             .arg(joined)
                       : QStringLiteral("Are you sure?\nYou want to DELETE these device MACs:\n%1\nThis cannot be undone.")
                             .arg(joined);
}

const QString kDeleteTitle = QStringLiteral("Delete Device");

}  // namespace

void ProvPanel::requestNodeDeletion(const QList<int>& unicasts)
{
    if (!host_) return;
    // A GATT proxy that is not connected cannot carry a reset.
    const bool projectOnly = host_->isGattMode() && !host_->isIoOpen();
    // Removal from the project alone needs no connection; only a deletion with a reset asks for
    // one.
    if (!projectOnly && !ensureConnected()) return;
    if (deletionRunning()) {
        ui::information(window(), kDeleteTitle, QStringLiteral("A device deletion is already in progress."));
        return;
    }
    QList<int> work;
    QStringList macs;
    for (int u : unicasts) {
        // Zero, negative and repeated addresses are dropped: 5, 5, 0 leaves a single 5. Both lists
        // grow together, so the question names what will be deleted.
        if (u <= 0 || work.contains(u)) continue;
        work.append(u);
        macs.append(macTextOf(host_, u));
    }
    if (work.isEmpty()) return;
    if (ui::question(window(), kDeleteTitle, deleteQuestion(projectOnly, macs), QMessageBox::Yes | QMessageBox::No,
                     QMessageBox::No) != QMessageBox::Yes)
        return;
    // The way of deletion holds for the whole queue, as the question described it, even if the
    // connection changes meanwhile.
    deleteWithoutReset_ = projectOnly;
    deleteQueue_ = work;
    deleteNextNode();
}

void ProvPanel::deleteNextNode()
{
    // An open step keeps its place; the queue moves on only after deletingUnicast_ is back at
    // zero.
    if (deletingUnicast_ > 0 || !host_) return;
    if (deleteQueue_.isEmpty()) {
        deleteWithoutReset_ = false;
        setPanelStatusText(QString());
        emit assignStateChanged();
        return;
    }
    deletingUnicast_ = deleteQueue_.takeFirst();
    // Key and element addresses are copied while the node is still in the snapshot; the cleanup
    // runs after it has left and could no longer look them up.
    if (const UiNodeDetails* n = findNode(host_, deletingUnicast_)) {
        deleteNodeKeys_[deletingUnicast_] = tree::meshNodeKey(*n);
        QList<quint16> addresses;
        for (const UiElementDetails& e : n->elements) addresses.append(e.unicast);
        deleteElementAddresses_[deletingUnicast_] = addresses;
    }
    const QString mac = macTextOf(host_, deletingUnicast_);
    setPanelStatusText(deleteWithoutReset_ ? QStringLiteral("Deleting %1 from project...").arg(mac)
                                           : QStringLiteral("Deleting %1...").arg(mac));
    emit assignStateChanged();
    if (deleteWithoutReset_) {
        ui::invokeWrapper(host_, "dbRemoveNode", deletingUnicast_);
    } else {
        // cfgNodeReset is passed no address, so the node is selected first.
        ui::invokeWrapper(host_, "cfgSelectNode", deletingUnicast_);
        ui::invokeWrapper(host_, "cfgNodeReset");
    }
}

void ProvPanel::continueDeletionAfterSnapshot()
{
    if (deletingUnicast_ <= 0) return;
    if (host_ && findNode(host_, deletingUnicast_)) return;  // reset or removal still under way
    cleanupMeshToMapForNode(deletingUnicast_);
    // Has to be zero before finishDeletionStep, or deleteNextNode would return at once and the
    // rest of the queue would wait.
    deletingUnicast_ = 0;
    finishDeletionStep();
}

void ProvPanel::finishDeletionStep()
{
    if (deleteQueue_.isEmpty()) setPanelStatusText(QString());
    emit assignStateChanged();
    deleteNextNode();
}

void ProvPanel::onNodeResetFailed(int unicast)
{
    if (unicast != deletingUnicast_ || unicast <= 0) return;
    // Asked once this signal's handler is done: the question's loop runs the
    // wrapper's next events, which must not arrive inside it.
    const quint64 generation = areaGeneration_;
    QMetaObject::invokeMethod(
        this,
        [this, unicast, generation] {
            if (unicast != deletingUnicast_ || generation != areaGeneration_) return;
            // Four hex digits padded with zeros: 26 reads 0x001a.
            const QString text = QStringLiteral("Node 0x%1 did not respond to Reset.\nRemove it from database anyway?")
                                     .arg(unicast, 4, 16, QLatin1Char('0'));
            const bool remove = ui::question(window(), QStringLiteral("Node reset failed"), text,
                                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
            // The step may have ended while the question was open.
            if (unicast != deletingUnicast_ || generation != areaGeneration_) return;
            // The step stays open after Yes and ends in continueDeletionAfterSnapshot, once the
            // node is gone from the snapshot.
            if (remove && host_) {
                ui::invokeWrapper(host_, "dbRemoveNode", unicast);
                return;
            }
            // After No the node stays in the project, so its map links stay as well: the noted key
            // and addresses are dropped without a cleanup, and the queue goes on.
            deletingUnicast_ = 0;
            deleteNodeKeys_.remove(unicast);
            deleteElementAddresses_.remove(unicast);
            finishDeletionStep();
        },
        Qt::QueuedConnection);
}

void ProvPanel::cleanupMeshToMapForNode(int unicast)
{
    const QString nodeKey = deleteNodeKeys_.take(unicast);
    const QList<quint16> addresses = deleteElementAddresses_.take(unicast);
    // Both are empty if the node was not in the snapshot when its step began; there is then
    // nothing to search the store for.
    if (nodeKey.isEmpty() && addresses.isEmpty()) return;
    MeshToMapStore store;
    // A missing document is an empty store; the removal then has nothing to save.
    store.load();
    if (store.unlinkDevice(nodeKey, addresses)) {
        meshToMap_ = store;
        meshToMapLoaded_ = true;
        // The link model keeps a copy of its own: it reads the cleaned store again.
        if (linking_) linking_->invalidateMeshToMap();
        emit mapLinksChanged();
        mapReconfigurationTimer_->start();
        return;
    }
    // Shown after the snapshot's handler, which goes on with the next node.
    QMetaObject::invokeMethod(
        this,
        [this] {
            ui::critical(window(), QStringLiteral("Mesh-to-map cleanup failed"),
                         QStringLiteral("The node was deleted, but its entries could not be removed from "
                                        "_mesh_to_map_data.json."));
        },
        Qt::QueuedConnection);
}
