#include "ui/main/DocumentViewer.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/common/TextButton.h"
#include "ui/main/DialogParts.h"

QString headingAnchorName(const QString& heading, QHash<QString, int>& used)
{
    QString name;
    bool lastWasSeparator = false;
    for (const QChar c : heading.trimmed().toLower()) {
        if (c.isLetterOrNumber() || c == QLatin1Char('_')) {
            name.append(c);
            lastWasSeparator = false;
        } else if ((c.isSpace() || c == QLatin1Char('-')) && !name.isEmpty() && !lastWasSeparator) {
            name.append(QLatin1Char('-'));
            lastWasSeparator = true;
        }
    }
    while (name.endsWith(QLatin1Char('-'))) name.chop(1);
    if (name.isEmpty()) name = QStringLiteral("section");
    const int seen = used.value(name, 0);
    used.insert(name, seen + 1);
    return seen > 0 ? name + QLatin1Char('-') + QString::number(seen) : name;
}

void formatDocumentHeadings(QTextDocument* document)
{
    QHash<QString, int> used;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const int level = block.blockFormat().headingLevel();
        if (level < 1) continue;
        QTextBlockFormat spacing;
        if (level == 1) {
            spacing.setTopMargin(block == document->begin() ? 4 : 32);
            spacing.setBottomMargin(16);
        } else if (level == 2) {
            spacing.setTopMargin(28);
            spacing.setBottomMargin(12);
        } else if (level == 3) {
            spacing.setTopMargin(22);
            spacing.setBottomMargin(9);
        } else {
            spacing.setTopMargin(16);
            spacing.setBottomMargin(6);
        }
        QTextCursor cursor(block);
        cursor.mergeBlockFormat(spacing);
        cursor.setPosition(block.position());
        cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
        QTextCharFormat anchor;
        anchor.setAnchor(true);
        anchor.setAnchorNames({headingAnchorName(block.text(), used)});
        cursor.mergeCharFormat(anchor);
    }
}

namespace {

TextButton* closeButton(QDialog* dialog)
{
    TextButton* close = makeDialogButton(QStringLiteral("Close"), whiteIcon(QStringLiteral("/x.svg")), "primary", dialog);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    close->setMinimumWidth(110);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    return close;
}

QHBoxLayout* closeRow(QDialog* dialog)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch();
    row->addWidget(closeButton(dialog));
    return row;
}

}  // namespace

QDialog* buildDocumentViewer(QWidget* parent, const QString& title, const QString& markdown, const QString& folder)
{
    auto* dialog = new QDialog(parent, Qt::Dialog);
    dialog->setWindowTitle(title);
    dialog->setModal(true);
    dialog->resize(900, 700);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    auto* browser = new QTextBrowser(dialog);
    browser->setObjectName(QStringLiteral("documentBrowser"));
    browser->setOpenLinks(false);
    browser->setOpenExternalLinks(false);
    browser->setSearchPaths({folder});
    browser->setMarkdown(markdown);
    formatDocumentHeadings(browser->document());
    QObject::connect(browser, &QTextBrowser::anchorClicked, browser, [browser](const QUrl& link) {
        if (link.path(QUrl::FullyDecoded).isEmpty() && link.hasFragment())
            browser->scrollToAnchor(link.fragment(QUrl::FullyDecoded));
        else
            QDesktopServices::openUrl(link);
    });
    layout->addWidget(browser);
    layout->addLayout(closeRow(dialog));
    return dialog;
}

QString readAppVersion(const QString& folder)
{
    QFile file(folder + QStringLiteral("/app_info.json"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QJsonDocument json = QJsonDocument::fromJson(file.readAll());
    if (!json.isObject()) return {};
    return json.object().value(QStringLiteral("version")).toVariant().toString().trimmed();
}

QDialog* buildAboutDialog(QWidget* parent, const QString& version)
{
    auto* dialog = new QDialog(parent, Qt::Dialog);
    dialog->setWindowTitle(QStringLiteral("About Tavrix"));
    dialog->setModal(true);
    dialog->setMinimumWidth(400);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(20, 12, 20, 20);
    layout->setSpacing(8);

    auto* logoBox = new QVBoxLayout;
    logoBox->setContentsMargins(0, 20, 0, 20);
    logoBox->setSpacing(0);
    logoBox->setAlignment(Qt::AlignCenter);
    auto* logo = new QLabel(dialog);
    const QPixmap picture(QStringLiteral(":/DORNAX/assets/logo/tavrix-logo@2x.png"));
    if (!picture.isNull()) logo->setPixmap(picture.scaled(560, 120, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    logoBox->addWidget(logo, 0, Qt::AlignCenter);
    layout->addLayout(logoBox);

    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 15);
    grid->setSpacing(8);
    auto* versionLabel = new QLabel(version.isEmpty() ? QStringLiteral("Unknown") : version, dialog);
    versionLabel->setObjectName(QStringLiteral("versionLabel"));
    grid->addWidget(new QLabel(QStringLiteral("Version:"), dialog), 0, 0);
    grid->addWidget(versionLabel, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Developed by:"), dialog), 1, 0);
    grid->addWidget(new QLabel(QStringLiteral("Dornax Pte Ltd"), dialog), 1, 1);
    layout->addLayout(grid);
    layout->addLayout(closeRow(dialog));
    return dialog;
}
