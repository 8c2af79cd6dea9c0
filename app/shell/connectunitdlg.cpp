/*
 * Offers known units and a free address line in one dialog, with the address line as the single
 * source of the result. Choosing a row copies its connect value into the line, a change of the
 * line runs Update, and Update enables Connect when Acceptable agrees. Chosen reads only the line,
 * so typed and picked units take the same path.
 */
#include "app/shell/connectunitdlg.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/panel/remotedisplay.h"
#include "app/shell/unitlistmodel.h"

cConnectUnitDlg::cConnectUnitDlg(QWidget *parent, const std::vector<std::string> &recent, bool browse)
    : QDialog(parent)
{
    setObjectName("ConnectToUnitDialog");
    setWindowTitle("Connect to Unit");
    mModel = new cUnitListModel(recent, browse, this);

    auto *layout = new QVBoxLayout(this);
    auto *listLabel = new QLabel("&Units:", this);
    mList = new QListView(this);
    mList->setObjectName("Units");
    // Must come before the connections below: it gives the view the selection model they use, and
    // it connects the view to modelReset first, so the view has dropped its current row before the
    // handler below chooses it again.
    mList->setModel(mModel);
    mList->setSelectionMode(QAbstractItemView::SingleSelection);
    mList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    listLabel->setBuddy(mList);
    mStatus = new QLabel(mModel->Status(), this);
    mStatus->setObjectName("Status");
    mStatus->setWordWrap(true);
    auto *addressLabel = new QLabel("&Address (HOST[:PORT] or COMn) or name:", this);
    mAddress = new QLineEdit(this);
    mAddress->setObjectName("Address");
    addressLabel->setBuddy(mAddress);
    auto *buttons = new QDialogButtonBox(this);
    mConnect = buttons->addButton("&Connect", QDialogButtonBox::AcceptRole);
    mConnect->setObjectName("Connect");
    mConnect->setDefault(true);
    buttons->addButton(QDialogButtonBox::Cancel);
    for (QWidget *w : std::initializer_list<QWidget *>{listLabel, mList, mStatus, addressLabel, mAddress, buttons})
        layout->addWidget(w);

    connect(mModel, &cUnitListModel::StatusChanged, mStatus, &QLabel::setText);
    // The list is rebuilt as units come and go: the chosen row stays chosen.
    connect(mModel, &QAbstractItemModel::modelReset, this, [this] {
        for (int r = 0; r < mModel->rowCount(); ++r) {
            const QModelIndex i = mModel->index(r);
            if (!mSelected.isEmpty() && i.data(cUnitListModel::kConnectRole).toString() == mSelected)
                mList->setCurrentIndex(i);
        }
        // A name may be acceptable only because a row holds it, so the button is judged again even
        // when the text has not changed.
        Update();
    });
    connect(mList->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex &i) {
        // Losing the current row leaves mSelected and the address line alone, so the choice can be
        // found again after a rebuild.
        if (!i.isValid()) return;
        mSelected = i.data(cUnitListModel::kConnectRole).toString();
        mAddress->setText(mSelected);
    });
    connect(mList, &QListView::doubleClicked, this, [this](const QModelIndex &i) {
        mAddress->setText(i.data(cUnitListModel::kConnectRole).toString());
        if (Acceptable(Chosen())) accept();
    });
    connect(mAddress, &QLineEdit::textChanged, this, [this] { Update(); });
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (Acceptable(Chosen())) accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // No textChanged has come yet, so this call is what disables Connect for the empty line.
    Update();
}

cConnectUnitDlg::~cConnectUnitDlg() = default;

QString cConnectUnitDlg::Chosen() const
{
    return mAddress->text().trimmed();
}

bool cConnectUnitDlg::Acceptable(const QString &text) const
{
    if (text.isEmpty()) return false;
    // Listed values are compared first and exactly, case included, so an announced name passes
    // without having to parse as an address. For other text only ParseUnitAddress's verdict
    // counts; the host, port and error it fills in are dropped.
    for (int r = 0; r < mModel->rowCount(); ++r)
        if (mModel->index(r).data(cUnitListModel::kConnectRole).toString() == text) return true;
    std::string host, error;
    std::optional<uint16_t> port;
    return ParseUnitAddress(text.toStdString(), host, port, error);
}

void cConnectUnitDlg::Update()
{
    mConnect->setEnabled(Acceptable(Chosen()));
}
