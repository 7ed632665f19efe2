#pragma once
// What the Qt tests share: modal dialogs driven from the event loop, pictures of widgets.

#include <deque>
#include <functional>
#include <string>

#include <QApplication>
#include <QImage>
#include <QDialog>
#include <QWidget>

#include "plugins/autodesk/max/qt/qthostui.h"

namespace qt_testing {

// Answers the modal dialogs opened while it lives: each takes the next queued step; with none
// left a dialog is cancelled.
class ModalDriver {
public:
    ModalDriver()
    {
        previous = Tavrin::Plugins::SetModalDialogDriver([this](QDialog& dialog) {
            ++shown;
            if (steps.empty())
                return;
            auto step = std::move(steps.front());
            steps.pop_front();
            step(&dialog);
        });
    }
    ~ModalDriver() { Tavrin::Plugins::SetModalDialogDriver(std::move(previous)); }
    ModalDriver(const ModalDriver&) = delete;
    ModalDriver& operator=(const ModalDriver&) = delete;

    void Then(std::function<void(QWidget*)> step) { steps.push_back(std::move(step)); }

    int shown = 0;

private:
    std::deque<std::function<void(QWidget*)>> steps;
    Tavrin::Plugins::ModalDialogDriver previous;
};

// The widget as drawn, also written as "<name>.png" in the working folder for a look by eye.
inline QImage Picture(QWidget& widget, const std::string& name)
{
    const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    image.save(QString::fromStdString(name + ".png"), "PNG");
    return image;
}

// Pixels of the picture within a tolerance of the colour.
inline int CountColour(const QImage& image, QColor colour, int tolerance = 12)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) <= tolerance && std::abs(c.green() - colour.green()) <= tolerance &&
                std::abs(c.blue() - colour.blue()) <= tolerance)
                ++count;
        }
    return count;
}

}  // namespace qt_testing
