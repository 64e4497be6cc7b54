#pragma once
// What the floor map asks of the tree panel: a click on a map device or
// channel (link it in linking mode, open the linked element's control window
// or the sensor window, or offer "Link to mesh"), the "Link to mesh" menu of
// matching mesh devices, and unlinking a map device after a question. The
// links themselves are MeshMapLinking's. GUI thread only.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

#include "host/UiRecords.h"
#include "ui/control/UICommandTarget.h"

class MeshMapLinking;
class QMenu;

class MapLinkEntryPoints : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<bool()> linkingMode;
        std::function<void(const QString& mapNodeId, const QString& channelId)> startLinkageConfigureForSelection;
        std::function<void(const QString& mapNodeId)> openSensorWindowForMapNode;
        // The control target of element `index` in the current view.
        std::function<UICommandTarget(const UiNodeDetails&, int index)> controlTarget;
        std::function<bool()> ensureConnected;
        std::function<void(const UICommandTarget&)> openControlDialog;
        std::function<void()> clearHoverHighlights;
        // Reveals and highlights the tree row of a row link key.
        std::function<void(const QString& linkKey)> highlightRow;
        std::function<void(const QString& mapNodeId, const QString& channelId)> highlightLinkedMeshItem;
        // Tree rebuild and link targets after an unlink.
        std::function<void()> afterUnlink;
        // Opens a pop-up menu; null: at the cursor, modal.
        std::function<void(QMenu&)> runMenu;
    };

    MapLinkEntryPoints(Hooks hooks, MeshMapLinking* linking, QWidget* panel, QObject* parent = nullptr);

    void activateMapNode(const QString& mapNodeId, const QString& channelId);
    void populateMapMeshLinkMenu(const QString& mapNodeId, const QString& channelId, QMenu* menu);
    void unlinkMapNode(const QString& mapNodeId, const QString& channelId);

    // "0x%1, %2[, Channel %3]": six lower-case hex digits, the MAC in upper case.
    QString meshDeviceMenuLabel(const UiNodeDetails& node, ushort element) const;
    void addLinkCandidateActions(const QString& mapNodeId, const QString& channelId, QMenu* menu);
    void unlinkMapDevice(const QString& mapNodeId, const QString& channelId);

private:
    // The snapshot node whose node key holds the map device; none: nullopt.
    std::optional<UiNodeDetails> nodeHoldingMapNode(const QString& mapNodeId) const;
    bool flag(const std::function<bool()>& f) const { return f && f(); }

    Hooks hooks_;
    MeshMapLinking* linking_ = nullptr;
    QPointer<QWidget> panel_;
};
