#pragma once

#include <QColor>
#include <QWidget>

namespace pasteurizer {

/// A round signal lamp: lit in its colour, dark grey when off.
class Lamp : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool lit READ lit WRITE setLit)

public:
    explicit Lamp(QColor litColour, QWidget* parent = nullptr);

    [[nodiscard]] bool lit() const { return m_lit; }
    void setLit(bool lit);
    [[nodiscard]] QColor litColour() const { return m_litColour; }
    [[nodiscard]] QSize sizeHint() const override { return {18, 18}; }

    /// The colour of the lamp's face when off.
    static QColor darkColour() { return {64, 64, 64}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_litColour;
    bool m_lit = false;
};

} // namespace pasteurizer
