#pragma once
// The gear buttons of the device list, the search page, the session view and the casting panel. A
// press does not act like a button press: it reports the press to the button's delegate, by the
// button's identifier, and the delegate pops up its settings menu. A button whose identifier is none
// of the four (the connect buttons of the PIN and address entries) is an ordinary push button.
#include <QPushButton>

class QMouseEvent;

namespace quorix {

class ButtonExpandOperator {
public:
    virtual ~ButtonExpandOperator() = default;
    virtual void searchView_buttonExpand_mouseDownOperator(QMouseEvent* event) = 0;
    virtual void connectView_buttonExpand_mouseDownOperator(QMouseEvent* event) = 0;
    virtual void castView_buttonExpand_mouseDownOperator(QMouseEvent* event) = 0;
    virtual void showView_buttonExpand_mouseDownOperator(QMouseEvent* event) = 0;
};

class ButtonExpand : public QPushButton {
    Q_OBJECT
public:
    explicit ButtonExpand(QWidget* parent = nullptr);
    explicit ButtonExpand(const QString& text, QWidget* parent = nullptr);

    // Not owned: the delegate is the view that holds the button and outlives it.
    ButtonExpandOperator* buttonExpandDelegate() const { return delegate_; }
    void setButtonExpandDelegate(ButtonExpandOperator* delegate) { delegate_ = delegate; }

    // True for the four gear identifiers that report to the delegate.
    static bool isGearIdentifier(const QString& identifier);

    // The process-wide flags shared by every expand button (tests reset them).
    static bool firstPressDone();
    static bool pointerInside();
    static void resetSharedFlags();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool isGear() const;
    ButtonExpandOperator* delegate_ = nullptr;
};

} // namespace quorix
