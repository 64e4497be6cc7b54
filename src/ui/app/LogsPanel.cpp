/*
 * Shows the audit records of one day in a table that grows page by page as the user scrolls. A
 * change of date, source, text filter or detail level empties the table and restarts the pager.
 * Loading a page then builds a query from the current state of the widgets, and the pager decides
 * whether the answer appears as rows or gives way to a message. The check box selects both which
 * records are asked for and whether they appear as stored or in plain words.
 */
#include "ui/app/LogsPanel.h"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSettings>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/AuditPlainWords.h"
#include "app/AuditText.h"

namespace {

// Follows the order of the header labels. ColumnCount has to stay last, because its value is the
// number of columns.
enum Column { TimeColumn, KindColumn, ActionColumn, DetailsColumn, ColumnCount };

// The styled table loses its scroll bars' native look; they get a whole one.
const char* kScrollBarStyle =
    "QScrollBar { background: transparent; border: none; margin: 0px; }"
    "QScrollBar:vertical { width: 10px; }"
    "QScrollBar:horizontal { height: 10px; }"
    "QScrollBar::handle { background: #CBD5E1; border-radius: 3px; margin: 2px; }"
    "QScrollBar::handle:hover { background: #94A3B8; }"
    "QScrollBar::handle:vertical { min-height: 32px; }"
    "QScrollBar::handle:horizontal { min-width: 32px; }"
    "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: none; }"
    "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }";

QTableWidgetItem* readOnlyItem(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

const QString kTechnicalKey = QStringLiteral("ActivityLog/showTechnicalDetails");

// QSettings objects with the same names share one store, so a temporary one is enough for each
// read or write.
QSettings appSettings() { return QSettings(QStringLiteral("DORNAX"), QStringLiteral("App")); }

QLineEdit* filterEdit(const QString& placeholder, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setPlaceholderText(placeholder);
    edit->setClearButtonEnabled(true);
    return edit;
}

}  // namespace

LogsPanel::LogsPanel(const QString& basePath, QWidget* parent)
    : QDialog(parent),
      dateCombo_(new QComboBox(this)),
      sourceCombo_(new QComboBox(this)),
      kindFilter_(filterEdit(QStringLiteral("Kind"), this)),
      actionFilter_(filterEdit(QStringLiteral("Action"), this)),
      detailsFilter_(filterEdit(QStringLiteral("Details"), this)),
      table_(new QTableWidget(this)),
      technicalDetails_(new QCheckBox(QStringLiteral("Show technical details"), this)),
      pager_(basePath) {
    setWindowTitle(QStringLiteral("Activity Log"));
    resize(980, 560);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);

    auto* titleRow = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("Activity Log"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    titleRow->addWidget(title);
    titleRow->addStretch();
    technicalDetails_->setToolTip(
        QStringLiteral("Every record as stored: connection events, log lines, observed messages and reads"));
    // Set before the toggled signal is connected, so restoring the choice neither writes it back
    // nor loads a page.
    technicalDetails_->setChecked(appSettings().value(kTechnicalKey, false).toBool());
    titleRow->addWidget(technicalDetails_);
    layout->addLayout(titleRow);

    auto* filterRow = new QHBoxLayout;
    dateCombo_->setMinimumWidth(150);
    sourceCombo_->setMinimumWidth(150);
    kindFilter_->setMaximumWidth(130);
    actionFilter_->setMaximumWidth(160);
    detailsFilter_->setMinimumWidth(220);
    filterRow->addWidget(dateCombo_);
    filterRow->addWidget(sourceCombo_);
    filterRow->addSpacing(12);
    filterRow->addWidget(new QLabel(QStringLiteral("Filter by:"), this));
    filterRow->addWidget(kindFilter_);
    filterRow->addWidget(actionFilter_);
    filterRow->addWidget(detailsFilter_, 1);
    layout->addLayout(filterRow);

    table_->setColumnCount(ColumnCount);
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("Time"), QStringLiteral("Kind"), QStringLiteral("Action"), QStringLiteral("Details")});
    table_->verticalHeader()->setVisible(false);
    // With sorting on, the table could move a row while its cells are still being set, and the
    // pages would lose the order in which they were read.
    table_->setSortingEnabled(false);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table_->setTextElideMode(Qt::ElideNone);
    table_->setWordWrap(false);
    table_->verticalScrollBar()->setStyleSheet(QLatin1String(kScrollBarStyle));
    table_->horizontalScrollBar()->setStyleSheet(QLatin1String(kScrollBarStyle));
    QHeaderView* header = table_->horizontalHeader();
    header->setSectionResizeMode(TimeColumn, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(KindColumn, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(ActionColumn, QHeaderView::ResizeToContents);
    // Not fitted automatically: appendRecords fits this column once for each page, after the rows
    // are in.
    header->setSectionResizeMode(DetailsColumn, QHeaderView::Interactive);
    // Without stretching, the details column may be wider than the view, and long texts are
    // reached by scrolling sideways.
    header->setStretchLastSection(false);
    table_->setColumnWidth(DetailsColumn, 900);
    layout->addWidget(table_, 1);

    // The sources belong to the day, so they are reloaded before the query uses them.
    // reloadSources blocks its combo's signal, which keeps this to one restart.
    connect(dateCombo_, &QComboBox::currentIndexChanged, this, [this] {
        reloadSources();
        restartPaging();
    });
    connect(sourceCombo_, &QComboBox::currentIndexChanged, this, [this] { restartPaging(); });
    for (QLineEdit* edit : {kindFilter_, actionFilter_, detailsFilter_}) {
        connect(edit, &QLineEdit::textChanged, this, [this] { restartPaging(); });
    }
    connect(table_->verticalScrollBar(), &QScrollBar::valueChanged, this, &LogsPanel::checkScroll);
    connect(technicalDetails_, &QCheckBox::toggled, this, [this](bool on) {
        appSettings().setValue(kTechnicalKey, on);
        restartPaging();
    });

    // Both lists are filled with their signals blocked, so the first page has to be requested
    // here.
    reloadDates();
    reloadSources();
    restartPaging();
}

void LogsPanel::reloadDates() {
    // Clearing and filling the combo changes its current index; unblocked, those steps would
    // reload the sources and restart the paging along the way.
    const QSignalBlocker blocker(dateCombo_);
    dateCombo_->clear();
    for (const QDate& day : availableAuditDates(pager_.basePath())) {
        dateCombo_->addItem(day.toString(QStringLiteral("yyyy-MM-dd")), day);
    }
    // Selects the first day offered. Without any day the combo has no valid date, and loadPage
    // shows a message instead of querying.
    if (dateCombo_->count() > 0) dateCombo_->setCurrentIndex(0);
}

void LogsPanel::reloadSources() {
    const QSignalBlocker blocker(sourceCombo_);
    // Read before clear() drops it, so that a source the new day also has stays selected.
    const QString remembered = sourceCombo_->currentData().toString();
    sourceCombo_->clear();
    sourceCombo_->addItem(QStringLiteral("All Sources"), QString());
    const QDate day = dateCombo_->currentData().toDate();
    if (day.isValid()) {
        for (const QString& source : auditSourcesForDate(pager_.basePath(), day)) sourceCombo_->addItem(source, source);
    }
    // 0 is "All Sources", the fallback when the new day lacks the remembered source. If that
    // source is found at position 2, the index becomes 2.
    int index = 0;
    for (int i = 0; i < sourceCombo_->count(); ++i) {
        if (sourceCombo_->itemData(i).toString() == remembered) {
            index = i;
            break;
        }
    }
    sourceCombo_->setCurrentIndex(index);
}

void LogsPanel::restartPaging() {
    table_->setRowCount(0);
    // A new set starts at its top; left at the old end, the scroll bar would
    // sit on the last row with no scroll left to ask for the next page.
    table_->verticalScrollBar()->setValue(0);
    // Has to come before loadPage, which takes its next query from the pager.
    pager_.restart();
    // The details filter searches the plain words of the day: worked out
    // off this thread while the user reads the first page.
    if (!technicalDetails_->isChecked()) plainWords_.warm(pager_.basePath(), dateCombo_->currentData().toDate());
    loadPage();
}

void LogsPanel::loadPage() {
    // Filling the table can move the scroll bar, whose signal leads back here through checkScroll.
    // The flag stays set until the rows or the message are in place, so such a nested call ends at
    // once.
    if (pager_.loading()) return;
    const QDate day = dateCombo_->currentData().toDate();
    // This return comes before the loading flag is set, so a later call is not blocked by it.
    if (!day.isValid()) {
        showMessage(QStringLiteral("No date selected."));
        return;
    }
    pager_.setLoading(true);
    AuditPageQuery query = pager_.nextQuery(day, sourceCombo_->currentData().toString(), kindFilter_->text(),
                                            actionFilter_->text(), detailsFilter_->text());
    // Must match the check box as appendRecords reads it, or the plain wording would be applied to
    // a technical selection of records.
    query.everyday = !technicalDetails_->isChecked();
    const AuditPage page = queryAuditPage(pager_.basePath(), query);
    if (pager_.accept(page)) {
        appendRecords(page);
    } else {
        showMessage(query.everyday ? QStringLiteral("No actions or results for the selected date.")
                                   : QStringLiteral("No logs for the selected date."));
    }
    pager_.setLoading(false);
}

void LogsPanel::appendRecords(const AuditPage& page) {
    // An empty page leaves the table as it is, including a message that is showing.
    if (page.records.isEmpty()) return;
    // A message fills row 0 like a record would, so it is removed before the first real rows are
    // added.
    if (pager_.messageShown()) {
        table_->setRowCount(0);
        pager_.setMessageShown(false);
    }
    const bool technical = technicalDetails_->isChecked();
    // Holds back repainting until the whole page is in, instead of painting after each inserted
    // row.
    table_->setUpdatesEnabled(false);
    for (const QJsonObject& record : page.records) {
        const int row = table_->rowCount();
        table_->insertRow(row);
        table_->setItem(row, TimeColumn, readOnlyItem(AuditLogPager::timeText(record)));
        if (technical) {
            table_->setItem(row, KindColumn, readOnlyItem(record.value(QStringLiteral("kind")).toString()));
            table_->setItem(row, ActionColumn, readOnlyItem(auditActionText(record)));
            table_->setItem(row, DetailsColumn, readOnlyItem(auditDetailsText(record)));
            // The technical row is complete here; the plain wording below would overwrite its
            // cells.
            continue;
        }
        const AuditPlainRow plain = auditPlainRow(record);
        table_->setItem(row, KindColumn, readOnlyItem(plain.kind));
        table_->setItem(row, ActionColumn, readOnlyItem(plain.action));
        auto* details = readOnlyItem(plain.details);
        // A failure and a lost connection read in red, where the eye goes first.
        if (plain.details.startsWith(QLatin1String("Failed")) || plain.details.startsWith(QLatin1String("Lost")))
            details->setForeground(QColor(0xB9, 0x1C, 0x1C));
        table_->setItem(row, DetailsColumn, details);
    }
    table_->setUpdatesEnabled(true);
    // Done once after the loop, since measuring the column for each row would repeat the work.
    table_->resizeColumnToContents(DetailsColumn);
}

// Shows the text as the only row of the table. The flag it sets tells appendRecords to remove that
// row before adding records.
void LogsPanel::showMessage(const QString& text) {
    pager_.setMessageShown(true);
    // Rows beyond the first are dropped, and setItem replaces what the first one held.
    table_->setRowCount(1);
    for (int c = TimeColumn; c < DetailsColumn; ++c) table_->setItem(0, c, readOnlyItem(QString()));
    table_->setItem(0, DetailsColumn, readOnlyItem(text));
}

// Runs whenever the bar's value changes, also when the code moves it. The pager gets the position,
// the end and the height of one page, from which it decides whether more rows are due.
void LogsPanel::checkScroll(int value) {
    const QScrollBar* bar = table_->verticalScrollBar();
    if (pager_.wantsMore(value, bar->maximum(), bar->pageStep())) loadPage();
}
