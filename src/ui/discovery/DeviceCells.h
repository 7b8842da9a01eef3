#pragma once
// The receiver tables of the device list and the history view: a row view that draws the
// separator lines, the cells (a receiver's name and address, a text, a connect button), the table
// that asks its data source for rows and cells, and the name-and-address pair of list entries.
// A click on a row selects it; the texts of a selected row turn white while the table's window is
// active.
#include "ui/kit/TextCells.h"

#include <QRectF>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <vector>

class QVBoxLayout;

namespace quorix {

class FlatButton;

// A receiver's address and name, for history rows and address suggestions.
struct DeviceInformation {
    QString deviceIP;
    QString deviceName;
};

class TableRowView : public QWidget {
    Q_OBJECT
public:
    explicit TableRowView(QWidget* parent = nullptr) : TableRowView(0, parent) {}
    explicit TableRowView(qint64 rowIndex, QWidget* parent = nullptr);

    qint64 rowIndex() const { return rowIndex_; }

    // The separator bands of a row w wide and h high, in row coordinates (y downwards): one along
    // the bottom edge, and for the row of index 0 also one along the top edge.
    static std::vector<QRectF> separatorBands(qint64 rowIndex, double width, double height);
    static QColor separatorColor() { return QColor(153, 152, 152); }

    // A selected row draws the selection behind its cells, in the selection colour when
    // `emphasized` (its table's window is active) and in grey otherwise, and tells its text cells.
    void setSelected(bool selected, bool emphasized);
    bool isSelected() const { return selected_; }
    bool isEmphasized() const { return emphasized_; }
    QColor selectionColor() const;

signals:
    void pressed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    qint64 rowIndex_;
    bool selected_ = false;
    bool emphasized_ = false;
};

class DeviceInformationCellView : public QWidget {
    Q_OBJECT
public:
    explicit DeviceInformationCellView(QWidget* parent = nullptr);
    VerticalTextFieldCell* deviceName() const { return name_; }
    VerticalTextFieldCell* deviceIp() const { return ip_; }

private:
    VerticalTextFieldCell* name_;
    VerticalTextFieldCell* ip_;
};

// A cell holding one text (how long ago, "never", "offline").
class TextCellView : public QWidget {
    Q_OBJECT
public:
    explicit TextCellView(QWidget* parent = nullptr);
    VerticalTextFieldCell* textField() const { return text_; }

private:
    VerticalTextFieldCell* text_;
};

class ConnectCellView : public QWidget {
    Q_OBJECT
public:
    explicit ConnectCellView(QWidget* parent = nullptr);
    FlatButton* connectButton() const { return button_; }

private:
    FlatButton* button_;
};

class DeviceTableView;

// What a table asks its owner. Cells and row views are made afresh on each reload.
class TableDataSource {
public:
    virtual ~TableDataSource() = default;
    virtual int numberOfRowsInTableView(DeviceTableView* table) = 0;
    // The cell of a column (by identifier), or null for none.
    virtual QWidget* tableViewViewForTableColumn(DeviceTableView* table, const QString& column, int row) = 0;
    virtual double tableViewHeightOfRow(DeviceTableView* table, int row) = 0;
    virtual TableRowView* tableViewRowViewForRow(DeviceTableView* table, int row) = 0;
};

class DeviceTableView : public QScrollArea {
    Q_OBJECT
public:
    // Every column but the last shares the table's width in proportion to `width`; the last one is
    // `width` wide.
    struct Column {
        QString identifier;
        int width;
    };

    explicit DeviceTableView(QWidget* parent = nullptr);

    void setColumns(std::vector<Column> columns) { columns_ = std::move(columns); }
    void setDataSource(TableDataSource* source) { source_ = source; }

    void reloadData();
    int numberOfRows() const { return int(rows_.size()); }
    TableRowView* rowView(int row) const;
    // The cell of a column in a row, null for none.
    QWidget* cellView(int row, const QString& column) const;
    // The row holding `view` (a cell or a control inside one), -1 when none does.
    int rowForView(const QWidget* view) const;

    // The selected row, -1 for none. A reload keeps the selection while the row is still there.
    int selectedRow() const { return selectedRow_; }
    void selectRow(int row);

protected:
    bool event(QEvent* event) override;

private:
    std::vector<Column> columns_;
    TableDataSource* source_ = nullptr;
    QWidget* body_;
    QVBoxLayout* layout_;
    std::vector<TableRowView*> rows_;
    int selectedRow_ = -1;

    void showSelection();
};

} // namespace quorix
