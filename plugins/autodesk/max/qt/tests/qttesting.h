#pragma once
// What the Qt tests share: modal dialogs driven from the event loop, pictures of widgets.

#include <functional>
#include <string>

#include <QApplication>
#include <QImage>
#include <QTimer>
#include <QWidget>

namespace qt_testing {

// The next modal widget to open is handed to the driver once the event loop runs it; a driver that
// finds none sees null.
inline void DriveNextModal(std::function<void(QWidget*)> driver)
{
    QTimer::singleShot(0, [driver = std::move(driver)] { driver(QApplication::activeModalWidget()); });
}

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
