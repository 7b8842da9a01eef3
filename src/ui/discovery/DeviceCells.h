#pragma once
// The receiver tables of the device list and the history view: a row view that draws the
// separator lines, the cells (a receiver's name and address, a text, a connect button), the table
// that asks its data source for rows and cells, and the name-and-address pair of list entries.
#include <QLabel>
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

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qint64 rowIndex_;
};

class DeviceInformationCellView : public QWidget {
    Q_OBJECT
public:
    explicit DeviceInformationCellView(QWidget* parent = nullptr);
    QLabel* deviceName() const { return name_; }
    QLabel* deviceIp() const { return ip_; }

private:
    QLabel* name_;
    QLabel* ip_;
};

// A cell holding one text (how long ago, "never", "offline").
class TextCellView : public QWidget {
    Q_OBJECT
public:
    explicit TextCellView(QWidget* parent = nullptr);
    QLabel* textField() const { return text_; }

private:
    QLabel* text_;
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

private:
    std::vector<Column> columns_;
    TableDataSource* source_ = nullptr;
    QWidget* body_;
    QVBoxLayout* layout_;
    std::vector<TableRowView*> rows_;
};

} // namespace quorix
