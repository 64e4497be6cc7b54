/*
 * Shows the network and application keys of a snapshot in two collapsible tables, masks the key
 * text until the user confirms, and writes the same rows to a CSV file. open() constructs the
 * dialog, whose constructor subscribes to the wrapper's snapshot signal, then requests a snapshot
 * and enters the modal loop. Each snapshot that arrives replaces the stored one, and both tables
 * are rebuilt from it. Key cells carry the real key in an item role, so masking can be switched
 * without a new snapshot. The export works from the stored snapshot and not from the cells, so the
 * mask has no effect on it.
 */
#include "ui/main/KeysDialog.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QTextStream>
#include <QToolButton>
#include <QVBoxLayout>

#include "host/MeshHostWrapper.h"
#include "ui/common/Dialogs.h"

namespace {

// Key cells keep the clear upper-case text under this role while their visible text may be
// asterisks. It differs from Qt::UserRole, where number cells keep their value.
constexpr int kKeyRole = Qt::UserRole + 1;
const QString kExportTitle = QStringLiteral("Export Keys");

// The function-local static is constructed on first use, so the provider can be set before a
// dialog exists. All dialogs share this one slot.
KeysDialog::AreaContextProvider& providerSlot()
{
    static KeysDialog::AreaContextProvider provider;
    return provider;
}

// A number cell: the value under Qt::UserRole, the text centred.
class NumericTableWidgetItem : public QTableWidgetItem {
public:
    // Starts with the decimal text; callers then replace it with setText(), which leaves the
    // number under Qt::UserRole untouched.
    explicit NumericTableWidgetItem(quint32 value) : QTableWidgetItem(QString::number(value))
    {
        setData(Qt::UserRole, value);
        setTextAlignment(Qt::AlignCenter);
        // Without Qt::ItemIsEditable the cell stays read-only whatever edit triggers the table
        // has.
        setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    }
};

QTableWidgetItem* textItem(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

// The column count follows the header list. The table is returned without a parent; it gets one
// when buildSection() puts it into a section's layout.
QTableWidget* newTable(const QStringList& headers)
{
    auto* table = new QTableWidget(0, int(headers.size()));
    table->setHorizontalHeaderLabels(headers);
    table->verticalHeader()->hide();
    table->setAlternatingRowColors(true);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setShowGrid(true);
    // The fill methods set cells by row number. With sorting on, a row could move between two
    // setItem() calls and the remaining cells would land in another row.
    table->setSortingEnabled(false);
    return table;
}

void fixColumn(QTableWidget* table, int column, int width)
{
    table->horizontalHeader()->setSectionResizeMode(column, QHeaderView::Fixed);
    table->setColumnWidth(column, width);
}

}  // namespace

// Affects dialogs constructed afterwards; one that is already open keeps the context it read in
// its constructor. An empty function switches area names off again.
void KeysDialog::setAreaContextProvider(AreaContextProvider provider) { providerSlot() = std::move(provider); }

KeysDialog::KeysDialog(MeshHostWrapper* wrapper, QWidget* parent) : QDialog(parent), wrapper(wrapper)
{
    // The provider is asked about a window, so without a parent it is not called even when one is
    // set, and areaContext keeps its defaults with currentId -1.
    const bool haveAreas = parent && providerSlot();
    if (haveAreas)
        areaContext = providerSlot()(parent->window());
    QString areaLabel = haveAreas ? areaContext.currentName.trimmed() : QString();
    // A blank name with id 3 gives "Area 3" and the title "Keys (Area 3)". With id -1 the label
    // stays empty and the title is plain "Keys".
    if (haveAreas && areaLabel.isEmpty() && areaContext.currentId >= 0)
        areaLabel = QStringLiteral("Area %1").arg(areaContext.currentId);
    const QString title = areaLabel.isEmpty() ? QStringLiteral("Keys") : QStringLiteral("Keys (%1)").arg(areaLabel);
    setWindowTitle(title);
    resize(920, 620);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 22);
    layout->setSpacing(8);

    auto* header = new QHBoxLayout;
    auto* heading = new QLabel(title);
    heading->setProperty("dialogRole", "title");
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    header->addWidget(heading);
    header->addStretch();
    exportButton = new QPushButton(QStringLiteral("Export to CSV"));
    // Push buttons in a QDialog are auto-default unless told otherwise, so Enter could start an
    // export. The Close button below gets the same treatment.
    exportButton->setAutoDefault(false);
    exportButton->setDefault(false);
    header->addWidget(exportButton);
    maskButton = new QToolButton;
    maskButton->setProperty("dialogRole", "action");
    maskButton->setCheckable(true);
    maskButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The text names what a click will do, not the current state: "Un-Mask" goes with masked being
    // true and the button unchecked.
    maskButton->setText(QStringLiteral("Un-Mask"));
    header->addWidget(maskButton);
    layout->addLayout(header);

    netTable = newTable({QStringLiteral("NetKeyIndex"), QStringLiteral("NetKey"), QStringLiteral("Area"),
                         QStringLiteral("Action")});
    fixColumn(netTable, 0, 96);
    netTable->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    netTable->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    fixColumn(netTable, 3, 120);
    appTable = newTable({QStringLiteral("AppKeyIndex"), QStringLiteral("AppKey"), QStringLiteral("NetKeyIndex"),
                         QStringLiteral("Application"), QStringLiteral("Action")});
    fixColumn(appTable, 0, 96);
    appTable->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    for (int c = 2; c <= 4; ++c)
        fixColumn(appTable, c, 120);

    // buildSection() stores the new button through its reference argument, so both calls must come
    // before the code below that uses netToggle and appToggle.
    layout->addWidget(buildSection(QStringLiteral("NetKey, Area Mapping"), netTable, netToggle));
    layout->addWidget(buildSection(QStringLiteral("AppKey, NetKey Mapping"), appTable, appToggle));
    layout->addStretch();

    auto* box = new QDialogButtonBox(QDialogButtonBox::Close);
    QPushButton* close = box->button(QDialogButtonBox::Close);
    close->setAutoDefault(false);
    close->setDefault(false);
    close->setMinimumWidth(100);
    layout->addWidget(box);
    // The standard Close button has the reject role, so a click on it arrives as rejected().
    connect(box, &QDialogButtonBox::rejected, this, &KeysDialog::reject);

    setSectionOpen(netToggle, netTable, true);
    setSectionOpen(appToggle, appTable, false);
    // clicked() is emitted for user clicks but not for setChecked(), so setSectionOpen() can set
    // the buttons without coming back here.
    connect(netToggle, &QToolButton::clicked, this, [this] { toggleSection(netToggle, netTable); });
    connect(appToggle, &QToolButton::clicked, this, [this] { toggleSection(appToggle, appTable); });
    connect(maskButton, &QToolButton::clicked, this, &KeysDialog::onMaskClicked);
    connect(exportButton, &QPushButton::clicked, this, &KeysDialog::exportCsv);
    // Here `wrapper` is the constructor's argument. With null the dialog still works, but its
    // tables stay empty until onKeysSnapshot() is called directly.
    if (wrapper)
        connect(wrapper, &MeshHostWrapper::keysManagementSnapshotChanged, this, &KeysDialog::onKeysSnapshot);
}

// The dialog lives on the stack: exec() blocks until it is closed, then the dialog and its
// connection to the wrapper go away together.
void KeysDialog::open(MeshHostWrapper* wrapper, QWidget* parent)
{
    KeysDialog dialog(wrapper, parent);
    // Asked for after construction, when the signal is already connected, so even an answer given
    // during this call reaches the dialog.
    if (wrapper)
        wrapper->requestKeysSnapshot();
    dialog.exec();
}

// `toggle` is an output: the button is created here and handed back through the reference. The
// section has no parent until the caller adds it to a layout, and the button starts with the
// closed look.
QWidget* KeysDialog::buildSection(const QString& title, QTableWidget* table, QToolButton*& toggle)
{
    auto* section = new QWidget;
    auto* v = new QVBoxLayout(section);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    toggle = new QToolButton;
    toggle->setProperty("dialogRole", "sectionToggle");
    toggle->setCheckable(true);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setArrowType(Qt::RightArrow);
    toggle->setText(title);
    toggle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    toggle->setAutoRaise(false);
    v->addWidget(toggle);
    v->addWidget(table);
    return section;
}

// The one place that changes a section's state, which keeps the checked mark, the arrow and the
// table's visibility in step.
void KeysDialog::setSectionOpen(QToolButton* toggle, QTableWidget* table, bool open)
{
    toggle->setChecked(open);
    toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    table->setVisible(open);
}

// A click has already flipped the button's checked state, so the table tells whether the section
// was open, and it is read before both are closed. isHidden() is used because isVisible() is also
// false while the dialog itself is not shown. Clicking the closed AppKey section closes NetKey and
// opens AppKey; clicking it again leaves both closed.
void KeysDialog::toggleSection(QToolButton* toggle, QTableWidget* table)
{
    // At most one section is open.
    const bool wasOpen = !table->isHidden();
    setSectionOpen(netToggle, netTable, false);
    setSectionOpen(appToggle, appTable, false);
    if (!wasOpen)
        setSectionOpen(toggle, table, true);
}

// Maps area ids to display names. A blank name for id 4 becomes "Area 4", and if an id occurs
// twice the later entry wins.
QHash<int, QString> KeysDialog::areaNames() const
{
    QHash<int, QString> names;
    for (const auto& [id, name] : areaContext.areas) {
        const QString trimmed = name.trimmed();
        names.insert(id, trimmed.isEmpty() ? QStringLiteral("Area %1").arg(id) : trimmed);
    }
    return names;
}

// Stores the three lists as one snapshot before filling, because both fill methods and a later
// export read it from there. Nothing is merged: rows from an earlier snapshot disappear.
void KeysDialog::onKeysSnapshot(QList<UiNetKeyRecord> netKeys, QList<UiAppKeyRecord> appKeys,
                                QList<UiAreaKeyMapRecord> areaKeys)
{
    snapshot = KeysSnapshot{std::move(netKeys), std::move(appKeys), std::move(areaKeys)};
    fillNetKeyTable();
    fillAppKeyTable();
}

// The key goes into its role first, since renderKeyItem() derives the visible text from it. The
// caller takes ownership by placing the item in a table.
QTableWidgetItem* KeysDialog::keyItem(const QString& key) const
{
    QTableWidgetItem* item = textItem(QString());
    item->setData(kKeyRole, key.toUpper());
    renderKeyItem(item);
    return item;
}

// One asterisk stands for each character, so a key of 32 characters shows 32 asterisks and a
// missing key stays blank. Both branches set the font because the same item is redrawn in either
// direction.
void KeysDialog::renderKeyItem(QTableWidgetItem* item) const
{
    const QString key = item->data(kKeyRole).toString();
    if (masked) {
        item->setText(QString(key.size(), QLatin1Char('*')));
        item->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    } else {
        item->setText(key);
        item->setFont(font());
    }
}

// Rows appear in the order netKeyRows() returns them, so a key mapped to two areas takes two rows.
void KeysDialog::fillNetKeyTable()
{
    // Going down to zero rows deletes the old items but keeps the columns and headers.
    netTable->setRowCount(0);
    for (const NetKeyRow& r : netKeyRows(snapshot, areaNames())) {
        const int row = netTable->rowCount();
        netTable->insertRow(row);
        auto* index = new NumericTableWidgetItem(r.netKeyIndex);
        // Index 10 is shown as "0X000A" while Qt::UserRole still holds 10.
        index->setText(keyIndexText(r.netKeyIndex));
        netTable->setItem(row, 0, index);
        netTable->setItem(row, 1, keyItem(r.key));
        if (r.mapped) {
            auto* area = new NumericTableWidgetItem(quint32(r.areaId));
            area->setText(r.areaText);
            netTable->setItem(row, 2, area);
        } else {
            // An unmapped key gets an empty item rather than none, so the cell has the same flags
            // as its neighbours.
            netTable->setItem(row, 2, textItem(QString()));
        }
        netTable->setItem(row, 3, textItem(QString()));
    }
}

// Needs no area names: the application column is derived from the snapshot alone and is blank for
// a key without a matching area map row.
void KeysDialog::fillAppKeyTable()
{
    appTable->setRowCount(0);
    for (const AppKeyRow& r : appKeyRows(snapshot)) {
        const int row = appTable->rowCount();
        appTable->insertRow(row);
        auto* index = new NumericTableWidgetItem(r.appKeyIndex);
        index->setText(keyIndexText(r.appKeyIndex));
        appTable->setItem(row, 0, index);
        appTable->setItem(row, 1, keyItem(r.key));
        auto* net = new NumericTableWidgetItem(r.netKeyIndex);
        net->setText(keyIndexText(r.netKeyIndex));
        appTable->setItem(row, 2, net);
        appTable->setItem(row, 3, textItem(r.applications));
        appTable->setItem(row, 4, textItem(QString()));
    }
}

// `checked` means the keys are to be shown, and Qt has flipped the button before this runs. Only
// unmasking asks; masking again takes effect at once.
void KeysDialog::onMaskClicked(bool checked)
{
    // Key values in the clear are for whoever can see the screen: ask first.
    if (checked && ui::question(this, windowTitle(),
                                QStringLiteral("Show the key values in the clear? Anyone who can see the screen can "
                                               "read them."),
                                QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
        // Undoes the flip after a refusal. The button's text needs no change because setMasked()
        // has not run.
        maskButton->setChecked(false);
        return;
    }
    setMasked(!checked);
}

// Redraws existing items from the key in their role, so neither the rows nor the selection change.
// Column 1 holds the key in both tables.
void KeysDialog::setMasked(bool on)
{
    masked = on;
    maskButton->setText(masked ? QStringLiteral("Un-Mask") : QStringLiteral("Mask"));
    for (QTableWidget* table : {netTable, appTable})
        for (int row = 0; row < table->rowCount(); ++row)
            if (QTableWidgetItem* item = table->item(row, 1))
                renderKeyItem(item);
}

// Declining the question or cancelling the file dialog ends the export before a file is touched.
// The clear keys are written even while the tables are masked.
void KeysDialog::exportCsv()
{
    if (ui::question(this, kExportTitle,
                     QStringLiteral("The exported file holds every key of this network in the clear. Keep it "
                                    "where only you can read it. Export anyway?"),
                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    QString path = ui::saveFileName(this, QStringLiteral("Export Keys to CSV"), QStringLiteral("keys.csv"),
                                    QStringLiteral("CSV Files (*.csv)"));
    if (path.isEmpty())
        return;
    // "keys" becomes "keys.csv"; "KEYS.CSV" is left alone.
    if (!path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        path += QStringLiteral(".csv");

    const QString text = keysCsv(netKeyRows(snapshot, areaNames()), appKeyRows(snapshot));
    // Written whole and readable by its owner only: it holds every key.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        ui::warning(this, kExportTitle, QStringLiteral("Could not write %1:\n%2").arg(path, file.errorString()));
        return;
    }
    // Set once the file is open and before any key text goes into it.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QTextStream out(&file);
    out.setEncoding(QStringConverter::Utf8);
    out << text;
    // Pushes the stream's buffer into the file; text still buffered at commit() would be missing
    // from the result.
    out.flush();
    // commit() is skipped if the stream failed. The QSaveFile then discards its temporary file,
    // and a file already at `path` keeps its old content.
    if (out.status() != QTextStream::Ok || !file.commit()) {
        ui::warning(this, kExportTitle, QStringLiteral("Could not write CSV data to %1.").arg(path));
        return;
    }
    ui::information(this, kExportTitle, QStringLiteral("Exported %1.").arg(path));
}
