#pragma once
// "Keys": the open network's network keys, application keys and their
// application mapping, masked by default, exportable as CSV. It only reads.
#include <QDialog>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>

#include "ui/main/KeysTables.h"

class MeshHostWrapper;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class QToolButton;

// What the dialog knows of the project's areas.
struct KeysAreaContext {
    int currentId = -1;
    QString currentName;
    QList<QPair<int, QString>> areas;  // id, name, in the area list's order
};

class KeysDialog : public QDialog {
    Q_OBJECT
public:
    // Where the area names come from (the main window's area manager);
    // without a provider the dialog works without area names.
    using AreaContextProvider = std::function<KeysAreaContext(QWidget* window)>;
    static void setAreaContextProvider(AreaContextProvider provider);

    KeysDialog(MeshHostWrapper* wrapper, QWidget* parent);

    // Builds the dialog, asks for a key snapshot and runs it modally.
    static void open(MeshHostWrapper* wrapper, QWidget* parent);

    QTableWidget* netKeyTable() const { return netTable; }
    QTableWidget* appKeyTable() const { return appTable; }
    QToolButton* maskToggle() const { return maskButton; }
    QToolButton* sectionToggle(int section) const { return section == 0 ? netToggle : appToggle; }
    bool isMasked() const { return masked; }

public slots:
    void onKeysSnapshot(QList<UiNetKeyRecord> netKeys, QList<UiAppKeyRecord> appKeys,
                        QList<UiAreaKeyMapRecord> areaKeys);
    void exportCsv();

private:
    QWidget* buildSection(const QString& title, QTableWidget* table, QToolButton*& toggle);
    void toggleSection(QToolButton* toggle, QTableWidget* table);
    void setSectionOpen(QToolButton* toggle, QTableWidget* table, bool open);
    void onMaskClicked(bool checked);
    void setMasked(bool masked);
    void fillNetKeyTable();
    void fillAppKeyTable();
    QTableWidgetItem* keyItem(const QString& key) const;
    void renderKeyItem(QTableWidgetItem* item) const;
    QHash<int, QString> areaNames() const;

    MeshHostWrapper* wrapper;
    QPushButton* exportButton;
    QToolButton* maskButton;
    QToolButton* netToggle = nullptr;
    QToolButton* appToggle = nullptr;
    QTableWidget* netTable;
    QTableWidget* appTable;
    KeysSnapshot snapshot;
    bool masked = true;
    KeysAreaContext areaContext;
};
