/*
 * Builds the receiver tables from ordinary widgets rather than a Qt item view. DeviceTableView
 * asks its data source for the row count, then for each row's view, height and cells, and keeps
 * the rows until the next reload replaces them. A press travels from TableRowView's signal to
 * selectRow(), and showSelection() then pushes the selected index and the window's active state
 * back into the rows, which pass them on to their text cells. The columns and the data source have
 * to be set before reloadData(), since both are read only there.
 */
#include "ui/discovery/DeviceCells.h"

#include "ui/kit/FlatButton.h"
#include "ui/kit/TextCells.h"
#include "ui/kit/ViewIdentifier.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace quorix {

namespace {
constexpr double kBand = 1.5;
const QColor kGrey(125, 125, 125);

void setTextColor(QWidget* label, const QColor& color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}
} // namespace

TableRowView::TableRowView(qint64 rowIndex, QWidget* parent) : QWidget(parent), rowIndex_(rowIndex)
{
    setObjectName(QStringLiteral("TableRowView"));
}

// Each row draws its own bottom line, so only row 0 needs a top line; a top line on the others
// would double the one above it. Row 0 at 200 by 50 gives (0, 48.5, 200, 1.5) and (0, 0, 200,
// 1.5), while row 1 gives just the first of these.
std::vector<QRectF> TableRowView::separatorBands(qint64 rowIndex, double width, double height)
{
    std::vector<QRectF> bands{QRectF(0, height - kBand, width, kBand)};
    if (rowIndex == 0)
        bands.emplace_back(0, 0, width, kBand);
    return bands;
}

// The recursive child search reaches text cells nested inside cell views. Because an unchanged
// state returns early, a cell added to a row afterwards is not told until the state changes; this
// is why reloadData() adds the cells first and shows the selection last.
void TableRowView::setSelected(bool selected, bool emphasized)
{
    if (selected_ == selected && emphasized_ == emphasized)
        return;
    selected_ = selected;
    emphasized_ = emphasized;
    for (VerticalTextFieldCell* cell : findChildren<VerticalTextFieldCell*>()) {
        cell->setHighlighted(selected);
        cell->setBackgroundStyle(emphasized ? VerticalTextFieldCell::BackgroundStyle::Emphasized
                                            : VerticalTextFieldCell::BackgroundStyle::Normal);
    }
    update();
}

QColor TableRowView::selectionColor() const
{
    return emphasized_ ? palette().color(QPalette::Active, QPalette::Highlight) : QColor(220, 220, 220);
}

void TableRowView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        emit pressed();
    // The page behind the table still sees the click (it takes the focus from the entry field).
    QWidget::mousePressEvent(event);
}

void TableRowView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The selection is filled first so that the separator lines stay visible on top of it.
    if (selected_)
        painter.fillRect(rect(), selectionColor());
    for (const QRectF& band : separatorBands(rowIndex_, width(), height()))
        painter.fillRect(band, separatorColor());
}

DeviceInformationCellView::DeviceInformationCellView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("deviceInformationCellView"));
    name_ = new VerticalTextFieldCell(this);
    name_->setObjectName(QStringLiteral("deviceName"));
    QFont bold = name_->font();
    bold.setBold(true);
    name_->setFont(bold);
    ip_ = new VerticalTextFieldCell(this);
    ip_->setObjectName(QStringLiteral("deviceIp"));
    setTextColor(ip_, kGrey);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 6, 6, 6);
    layout->setSpacing(2);
    layout->addWidget(name_);
    layout->addWidget(ip_);
}

TextCellView::TextCellView(QWidget* parent) : QWidget(parent)
{
    text_ = new VerticalTextFieldCell(this);
    text_->setObjectName(QStringLiteral("textField"));
    setTextColor(text_, kGrey);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 0, 6, 0);
    layout->addWidget(text_);
}

ConnectCellView::ConnectCellView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("connectCellView"));
    button_ = new FlatButton(this);
    button_->setObjectName(QStringLiteral("connectButton"));
    button_->setMinimumSize(90, 30);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 0, 12, 0);
    layout->addWidget(button_, 0, Qt::AlignVCenter);
}

DeviceTableView::DeviceTableView(QWidget* parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    body_ = new QWidget;
    body_->setAutoFillBackground(false);
    layout_ = new QVBoxLayout(body_);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    // Rows are inserted at indexes before this stretch, so it stays last and takes the spare
    // height, which keeps a short list packed at the top.
    layout_->addStretch();
    setWidget(body_);
    viewport()->setAutoFillBackground(false);
}

// Rebuilds all rows instead of updating them. Deleting a row also takes it out of the layout and
// drops its connections, so pointers to rows or cells obtained earlier are invalid after this
// call. Without a data source the table ends up empty with no selection.
void DeviceTableView::reloadData()
{
    for (TableRowView* row : rows_)
        delete row;
    rows_.clear();
    if (!source_) {
        selectedRow_ = -1;
        return;
    }
    const int count = source_->numberOfRowsInTableView(this);
    for (int r = 0; r < count; ++r) {
        TableRowView* rowView = source_->tableViewRowViewForRow(this, r);
        if (!rowView)
            rowView = new TableRowView(r);
        // Adding 0.5 before the cut to int rounds to the nearest pixel: 59.6 becomes 60 and 59.4
        // becomes 59.
        rowView->setFixedHeight(int(source_->tableViewHeightOfRow(this, r) + 0.5));
        auto* cells = new QHBoxLayout(rowView);
        cells->setContentsMargins(0, 0, 0, 0);
        cells->setSpacing(0);
        for (size_t c = 0; c < columns_.size(); ++c) {
            const Column& column = columns_[c];
            QWidget* cell = source_->tableViewViewForTableColumn(this, column.identifier, r);
            if (!cell)
                cell = new QWidget;
            cell->setProperty("tableColumn", column.identifier);
            if (c + 1 == columns_.size()) {
                // The last column (the connect button, the offline mark) keeps its width, so it is
                // always whole at the right edge; the others share what is left by their widths.
                cell->setFixedWidth(column.width);
                cells->addWidget(cell);
            } else {
                // With the Ignored policy a cell's own size hint has no say, so a long text cannot
                // push its column wider and the columns line up from row to row. With widths 200,
                // 100 and a last column of 120 in a 600 pixel row, the last takes 120 and the
                // other 480 are split 2:1 into 320 and 160.
                cell->setMinimumWidth(0);
                cell->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
                cells->addWidget(cell, column.width);
            }
        }
        layout_->insertWidget(r, rowView);
        rows_.push_back(rowView);
        connect(rowView, &TableRowView::pressed, this, [this, r] { selectRow(r); });
    }
    // The selection is kept by index, not by receiver: row 4 stays selected after a reload to five
    // rows, whichever receiver is there now, and is cleared by a reload to four.
    if (selectedRow_ >= int(rows_.size()))
        selectedRow_ = -1;
    showSelection();
}

// An index outside the current rows clears the selection instead of being clamped to the nearest
// row.
void DeviceTableView::selectRow(int row)
{
    selectedRow_ = row >= 0 && row < int(rows_.size()) ? row : -1;
    showSelection();
}

void DeviceTableView::showSelection()
{
    const bool emphasized = isActiveWindow();
    for (size_t r = 0; r < rows_.size(); ++r)
        rows_[r]->setSelected(int(r) == selectedRow_, emphasized);
}

bool DeviceTableView::event(QEvent* event)
{
    const bool handled = QScrollArea::event(event);
    // The window's activation reaches its children as these two.
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate)
        showSelection();
    return handled;
}

TableRowView* DeviceTableView::rowView(int row) const
{
    return row >= 0 && row < int(rows_.size()) ? rows_[size_t(row)] : nullptr;
}

// Finds the cell by the property that reloadData() sets on it. A column for which the source
// returned null still gives a widget here, because the empty placeholder is tagged as well.
QWidget* DeviceTableView::cellView(int row, const QString& column) const
{
    TableRowView* rowView = this->rowView(row);
    if (!rowView)
        return nullptr;
    for (QWidget* child : rowView->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->property("tableColumn").toString() == column)
            return child;
    return nullptr;
}

// Climbs the parent chain until it meets one of the rows, so a connect button is found through its
// cell view and then its row. A null view, or one outside the table, runs off the top of the chain
// and gives -1.
int DeviceTableView::rowForView(const QWidget* view) const
{
    for (const QWidget* w = view; w; w = w->parentWidget()) {
        for (size_t r = 0; r < rows_.size(); ++r)
            if (rows_[r] == w)
                return int(r);
    }
    return -1;
}

} // namespace quorix
