#pragma once
// The graphics view of a profile curve: the area under the curve and its keys on a 100 x 100
// scene; clicks add and select keys, drags move them, the right button and Delete remove them.

#include <vector>

#include <QGraphicsEllipseItem>
#include <QGraphicsPathItem>
#include <QGraphicsView>

#include "platform/max/core/eventuser.h"
#include "plugins/kavrilon/private/iprofilecurve.h"

class QLabel;

namespace Tavrin::Plugins::Kavrilon {

class ProfileCurveView;

class Key : public QGraphicsEllipseItem {
public:
    Key(ProfileCurveView* view, int number, int interpolation);

    int GetNumber() const { return number; }
    void SetNumber(int value) { number = value; }
    int GetInterpolation() const { return interpolation; }
    void SetInterpolation(int value) { interpolation = value; }

    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

private:
    ProfileCurveView* view;
    int number;
    int interpolation;
};

// A path item that draws only inside the scene rectangle.
class Curve : public QGraphicsPathItem {
public:
    QPainterPath shape() const override;
};

class ProfileCurveView : public QGraphicsView, public IProfileCurveView, public EventUser {
    Q_OBJECT

public:
    // curve: the owner's curve pointer, which the view always follows.
    ProfileCurveView(IProfileCurve** curve, bool renumberKeys, QWidget* parent = nullptr);
    ~ProfileCurveView() override;

    QSize sizeHint() const override { return {100, 100}; }
    void curveChanged(bool structureChanged) override;
    void Notify() override { deleteSelected(); }

    // Keys by key number.
    std::vector<Key*> GetKeys() const;
    void SelectKeys(const std::vector<int>& numbers);
    std::vector<int> GetSelectedKeyNumbers() const;
    QGraphicsPathItem* GetArea() const { return area; }
    QGraphicsPathItem* GetZeroLine() const { return zeroLine; }
    QString GetCoordinateText() const;
    bool RenumbersKeys() const { return renumberKeys; }

    QPointF ToScene(float position, float value) const;
    float ValueAt(double y) const;

    // From a key's geometry change.
    QPointF ClampToScene(const QPointF& position) const;
    void KeyMoved(Key* key);
    bool IsRebuilding() const { return rebuilding; }

signals:
    void keyMoved(unsigned index);

public slots:
    void selectionChanged();
    void deleteSelected();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    IProfileCurve& CurveRef() const { return **curve; }
    std::vector<Key*> SortedKeys(bool byPosition) const;
    void RebuildArea();
    void FitSceneToView();

    IProfileCurve** curve;
    QGraphicsScene* curveScene;
    Curve* area;
    Curve* zeroLine;
    QLabel* label;
    std::vector<Key*> keys;
    double scaleX = 1.0;
    double scaleY = 1.0;
    QRectF lastVisible;
    bool keyUpdate = false;
    bool rebuilding = false;
    bool renumberKeys;
    bool acceleratorsWereOn = false;
};

}  // namespace Tavrin::Plugins::Kavrilon
