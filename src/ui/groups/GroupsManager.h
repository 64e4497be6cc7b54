#pragma once
// The groups of the open area: the groups list of the main window's card
// (one row per group, only the current application's shown), the group UI
// records, and the write-back of every change to the mesh database and the
// group UI store.
//
// Split by concern:
//   GroupsManager.cpp      set-up, selection, hover, application filter, map look-ups
//   GroupsPersistence.cpp  reload, legacy migration, write-back
//   GroupRows.cpp          rows: adding, editing, the row widget
//   GroupActions.cpp       create, view, edit, rename, delete and merge
#include <QColor>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QStringList>

#include <functional>
#include <vector>

#include "storage/NetworkModelRecords.h"
#include "ui/groups/GroupRecords.h"
#include "ui/map/MapGroupDirectory.h"

class EditableLabel;
class GroupsToolButton;
class MeshHostWrapper;
class ProjectDatabase;
class QDialog;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QWidget;

class GroupsManager : public QObject, public MapGroupDirectory {
    Q_OBJECT
public:
    explicit GroupsManager(QObject* parent = nullptr);
    ~GroupsManager() override;

    void setupPanel(MeshHostWrapper* wrapper, QListWidget* list, QPushButton* createButton,
                    GroupsToolButton* groupsMenu, QWidget* dialogParent);

    // Records and write-back. The area's rows come from its records; the
    // legacy migration reads the open network, so an area that opens before
    // its network runs loads without it.
    void reloadGroups(bool migrateLegacy = true);
    void persistAllGroups();
    void syncRecordsFromRows();
    std::vector<GroupRecord> groupRecordsFromRows() const;
    void migrateLegacyGroupUiData();
    void rebuildRows();
    void addRowForRecord(const GroupRecord& group, const GroupUiRecord& record);

    // Rows.
    void addGroup(const QString& name, const QPixmap& icon, const QColor& color, const QString& keyText,
                  bool isVirtual, quint16 address, const Key128& labelUuid, bool newGroup, bool select);
    void applyGroupEdit(QListWidgetItem* item, const QString& name, const QPixmap& icon, const QColor& color,
                        bool isVirtual, quint16 address, const Key128& labelUuid);
    void runCreateFlow();

    // The panel.
    void setApplication(int app);
    void applyApplicationFilter();
    void clearSelection();
    void clearRows();
    void setHoveredGroup(QListWidgetItem* item);
    QListWidgetItem* rowForWidget(QWidget* widget) const;
    bool eventFilter(QObject* watched, QEvent* event) override;
    QListWidgetItem* findGroupItem(const QString& key) const;
    const std::vector<GroupUiRecord>& records() const { return groupUiRecords; }

    // What the map reads.
    int groupApplication(const QString& groupKey) const override;
    bool hasGroup(const QString& groupKey) const override;
    quint16 groupRowAddress(const QString& groupKey) const override;
    quint16 groupRecordAddress(const QString& groupKey) const override;
    QColor groupColor(const QString& groupKey) const override;
    QString groupCaption(const QString& groupKey) const override;
    bool selectedGroup(QString& key, QString& colour) const override;

    // Runs a group dialog modally (tests answer it without a modal loop).
    std::function<int(QDialog&)> runDialog;
    // The open area's project database, for the legacy migration; the
    // wrapper's host's unless a test gives another.
    std::function<ProjectDatabase*()> projectDatabase;

    std::vector<GroupUiRecord> groupUiRecords;
    int nextGroupNumber = 1;
    int currentApplication = 1;
    MeshHostWrapper* meshHostWrapper = nullptr;
    bool suppressNextReload = false;
    QWidget* dialogParent = nullptr;
    QListWidget* listWidget = nullptr;
    QListWidgetItem* selectedItem = nullptr;
    QString hoveredKey;

public slots:
    void onDeleteGroups();
    void onMergeGroups();
    void doneMergeGroups(const QList<int>& toMergeIndex) override;
    void onClickGroupWidgetItem(QListWidgetItem* item);
    void onViewGroupClicked(QListWidgetItem* item);
    void onEditGroupClicked(QListWidgetItem* item);

signals:
    void deleteGroups(QStringList groups);
    void mergeGroups(QStringList groups, QList<int> toMergeIndex);
    void disableLassoSelectTool();
    void enableLassoSelectTool();
    void groupHoverChanged(QString groupId, QString groupColor, bool hovered);
    void groupUpdated(QString groupId);
    void groupsListChanged();
    // Draw mode ended because its group row went away; the text says why.
    void drawingStopped(QString message);

private:
    void onGroupsChanged();
    QWidget* dialogOwner() const;
    QWidget* makeRowWidget(const QString& key, const QString& name, const QPixmap& icon);
    void setRowIcon(QListWidgetItem* item, const QPixmap& icon);
    void setMarker(QListWidgetItem* item, bool selected) const;
    void removeRow(QListWidgetItem* item);
    void dropRowWidget(QListWidgetItem* item);
    bool isChecked(QListWidgetItem* item) const;
    int checkedRowCount() const;
    void onNameEditingStarted(EditableLabel* label);
    void onNameEditingDone(EditableLabel* label);
    const GroupUiRecord* recordForKey(const QString& key) const;
    // The selected row went away (rows rebuilt, hidden or deleted): selects
    // the group's row again when it is listed and shown, else ends draw mode
    // and says so.
    void reselectOrStopDrawing(const QString& key, const QString& name, const QString& reason);
    QString selectedKey() const;
    void loadRows(bool migrateLegacy);

    // Whether the area's records were read, so that a write-back cannot
    // replace stored groups with a list that never loaded.
    bool recordsLoaded_ = false;
    // Mesh groups the user deleted or merged away since the last reload; any
    // other mesh group without a row is written back as it is.
    QSet<quint16> removedAddresses_;
};
