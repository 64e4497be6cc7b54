#pragma once
// The widgets of the network tree panel, built in code and named so that the
// panel, its styles and the tests find them.
class QCheckBox;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QSpacerItem;
class QToolButton;
class QTreeView;
class QVBoxLayout;
class QWidget;
class TextButton;

namespace Ui {

class ProvPanel {
public:
    QVBoxLayout* verticalLayout = nullptr;
    QHBoxLayout* horizontalLayoutTopologyFilter = nullptr;
    QLabel* labelTopologyFilter = nullptr;
    QLineEdit* lineEditTopologyFilter = nullptr;
    QTreeView* treeViewNodes = nullptr;
    QHBoxLayout* horizontalLayoutActions = nullptr;
    TextButton* btnInitiateSelected = nullptr;
    TextButton* btnAssign = nullptr;
    QHBoxLayout* horizontalLayoutLinkageMode = nullptr;
    QCheckBox* checkBoxLinkageMode = nullptr;
    QToolButton* btnLinkageModeInfo = nullptr;
    QSpacerItem* horizontalSpacerLinkageMode = nullptr;
    QFrame* mapReconfigurationAlert = nullptr;
    QVBoxLayout* verticalLayoutMapReconfiguration = nullptr;
    QLabel* labelMapReconfigurationTitle = nullptr;
    QLabel* labelMapReconfiguration = nullptr;
    TextButton* btnApplyMapReconfiguration = nullptr;

    void setupUi(QWidget* panel);
    void retranslateUi(QWidget* panel);
};

}  // namespace Ui
