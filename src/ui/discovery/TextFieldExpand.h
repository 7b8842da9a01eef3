#pragma once
// The entry field of the address and PIN entries, the password window and the client-name window.
// It reports Return, clicks and focus changes to its delegate, choosing the message by the field's
// identifier; a formatter, when set, limits what can be typed and shows letters upper-case.
#include "ui/discovery/InputFormatter.h"
#include "ui/kit/TextCells.h"

#include <QPointer>

#include <memory>

class QMouseEvent;

namespace quorix {

// Every message is optional: an adopter overrides those it answers.
class TextFieldExpandOperator {
public:
    virtual ~TextFieldExpandOperator() = default;
    virtual void show_becomeFirstResponderOperator() {}
    virtual void show_TextFieldMouseDownOperator(const QMouseEvent& /*event*/) {}
    virtual void show_EnterKeyIsUpOperator(qint16 /*keyCode*/) {}
    virtual void show_resignFirstResponderOperator() {}
    virtual void search_becomeFirstResponderOperator() {}
    virtual void search_TextFieldMouseDownOperator(const QMouseEvent& /*event*/) {}
    virtual void search_EnterKeyIsUpOperator(qint16 /*keyCode*/) {}
    virtual void search_resignFirstResponderOperator() {}
    virtual void modifyDeviceName_EnterKeyIsUpOperator(qint16 /*keyCode*/) {}
    virtual void enterPin_EnterKeyIsUpOperator(qint16 /*keyCode*/) {}
};

// A CustomTextFieldCell: its text is centred vertically and its caret and background take the
// colours its window gives it.
class TextFieldExpand : public CustomTextFieldCell {
    Q_OBJECT
public:
    // The Return key's code, as the delegates receive it.
    static constexpr qint16 kReturnKeyCode = 36;
    // How long after a mouse-down the click is reported.
    static constexpr int kClickDelayMs = 100;

    explicit TextFieldExpand(QWidget* parent = nullptr);

    // Not owned: the delegate is the view or window that holds the field.
    TextFieldExpandOperator* textFieldExpandDelegate() const { return delegate_; }
    void setTextFieldExpandDelegate(TextFieldExpandOperator* delegate) { delegate_ = delegate; }

    void setFormatter(std::shared_ptr<InputFormatter> formatter);
    InputFormatter* formatter() const { return formatter_.get(); }

    // The field's value as its owner reads it: through the formatter when one is set.
    QString value() const;

protected:
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    enum class Report { Become, MouseDown, EnterUp, Resign };
    void report(Report what, const QMouseEvent* event = nullptr);

    TextFieldExpandOperator* delegate_ = nullptr;
    std::shared_ptr<InputFormatter> formatter_;
    QString committed_; // the text before the edit being validated
};

} // namespace quorix
