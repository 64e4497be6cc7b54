#pragma once
// The "Activity Log" dialog: one day of audit records at a time, newest
// first, narrowed by source and three text filters, loaded in pages while the
// user scrolls towards the end. It only reads. By default it shows the
// user's actions and their results in plain words; "Show technical details"
// shows every record as stored, and the choice is kept for the next opening.
#include <QDialog>

#include "app/AuditLogPager.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QTableWidget;

class LogsPanel : public QDialog {
    Q_OBJECT
public:
    LogsPanel(const QString& basePath, QWidget* parent = nullptr);

    // For tests: the parts a user works with.
    QComboBox* dateCombo() const { return dateCombo_; }
    QComboBox* sourceCombo() const { return sourceCombo_; }
    QLineEdit* kindFilter() const { return kindFilter_; }
    QLineEdit* actionFilter() const { return actionFilter_; }
    QLineEdit* detailsFilter() const { return detailsFilter_; }
    QTableWidget* table() const { return table_; }
    QCheckBox* technicalDetails() const { return technicalDetails_; }
    const AuditLogPager& pager() const { return pager_; }

private:
    void reloadDates();
    void reloadSources();
    void restartPaging();
    void loadPage();
    void appendRecords(const AuditPage& page);
    void showMessage(const QString& text);
    void checkScroll(int value);

    QComboBox* dateCombo_;
    QComboBox* sourceCombo_;
    QLineEdit* kindFilter_;
    QLineEdit* actionFilter_;
    QLineEdit* detailsFilter_;
    QTableWidget* table_;
    QCheckBox* technicalDetails_;
    AuditLogPager pager_;
    AuditPlainWordsWarmer plainWords_;
};
