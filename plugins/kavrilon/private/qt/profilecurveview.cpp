#include "plugins/kavrilon/private/qt/profilecurveview.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <QGraphicsScene>
#include <QSignalBlocker>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QStyleOptionGraphicsItem>
#include <QVBoxLayout>

#include "platform/max/core/interface.h"

namespace Tavrin::Plugins::Kavrilon {
namespace profilecurveview_detail {

constexpr QRectF kSceneRect(0.0, 0.0, 100.0, 100.0);
constexpr int kKeyItemType = 4;
constexpr double kMargin = 7.0;

QPen OutlinePen(const QColor& colour, double width)
{
    QPen pen(colour, width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    pen.setCosmetic(width > 0.0);
    return pen;
}

// By x, keys closer than the smallest normal float by key number.
bool ByPosition(const Key* a, const Key* b)
{
    const double dx = a->pos().x() - b->pos().x();
    if (std::fabs(dx) >= FLT_MIN)
        return dx < 0.0;
    return a->GetNumber() < b->GetNumber();
}

}  // namespace profilecurveview_detail

Key::Key(ProfileCurveView* owner, int keyNumber, int kind)
    : QGraphicsEllipseItem(-5.0, -5.0, 10.0, 10.0), view(owner), number(keyNumber), interpolation(kind)
{
    setFlags(ItemIsMovable | ItemIsSelectable | ItemSendsGeometryChanges);
    QPen pen(Qt::black, 1.0);
    pen.setCosmetic(true);
    setPen(pen);
}

void Key::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget)
{
    setBrush(isSelected() ? QColor(220, 220, 0) : QColor(0, 0, 150));
    // Without the dashed selection frame.
    QStyleOptionGraphicsItem plain(*option);
    plain.state = QStyle::State_None;
    QGraphicsEllipseItem::paint(painter, &plain, widget);
}

QVariant Key::itemChange(GraphicsItemChange change, const QVariant& value)
{
    if (!view->IsRebuilding()) {
        if (change == ItemPositionChange)
            return view->ClampToScene(value.toPointF());
        if (change == ItemPositionHasChanged)
            view->KeyMoved(this);
    }
    return QGraphicsEllipseItem::itemChange(change, value);
}

QPainterPath Curve::shape() const
{
    QPainterPath path;
    path.addRect(profilecurveview_detail::kSceneRect);
    return path;
}

ProfileCurveView::ProfileCurveView(IProfileCurve** curvePointer, bool renumber, QWidget* parent)
    : QGraphicsView(parent), curve(curvePointer), renumberKeys(renumber)
{
    using namespace profilecurveview_detail;
    curveScene = new QGraphicsScene(kSceneRect, this);
    setScene(curveScene);
    connect(curveScene, &QGraphicsScene::selectionChanged, this, &ProfileCurveView::selectionChanged);

    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setRenderHint(QPainter::Antialiasing, true);
    setStyleSheet("background: transparent;");
    setFrameShape(QFrame::NoFrame);
    setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    setCursor(Qt::ArrowCursor);

    const QPen outline = OutlinePen(QColor(10, 10, 10), 1.0);
    curveScene->addRect(kSceneRect, outline, QBrush(QColor(120, 120, 120)));
    area = new Curve();
    area->setPen(outline);
    area->setBrush(QColor(100, 100, 100));
    area->setFlag(QGraphicsItem::ItemClipsToShape);
    curveScene->addItem(area);
    zeroLine = new Curve();
    zeroLine->setPen(OutlinePen(QColor(50, 50, 50), 0.0));
    zeroLine->setFlag(QGraphicsItem::ItemClipsToShape);
    QPainterPath line;
    const double zeroY = ToScene(0.0f, 0.0f).y();
    line.moveTo(0.0, zeroY);
    line.lineTo(100.0, zeroY);
    zeroLine->setPath(line);
    zeroLine->setVisible(CurveRef().minimumValue < 0.0f);
    curveScene->addItem(zeroLine);

    label = new QLabel(this);
    label->setEnabled(false);
    QFont font = label->font();
    font.setPointSize(10);
    label->setFont(font);
    label->setAlignment(Qt::AlignRight);
    label->setMargin(5);
    label->setStyleSheet("color: rgb( 50, 50, 50 );");
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addWidget(label, 0, Qt::AlignRight | Qt::AlignBottom);

    CurveRef().views.push_back(this);
    curveChanged(true);
}

ProfileCurveView::~ProfileCurveView()
{
    // The scene's items go after this view's members; nobody may hear of them going.
    curveScene->disconnect();
    curveScene->blockSignals(true);
    for (Key* key : keys)
        delete key;
    keys.clear();
    auto& views = CurveRef().views;
    views.erase(std::remove(views.begin(), views.end(), static_cast<IProfileCurveView*>(this)), views.end());
    if (GetCOREInterface()->GetDeleteUser() == this)
        GetCOREInterface()->UnRegisterDeleteUser(this);
}

QPointF ProfileCurveView::ToScene(float position, float value) const
{
    const IProfileCurve& c = CurveRef();
    return {100.0 * position, 100.0 - 100.0 * (value - c.minimumValue) / (c.maximumValue - c.minimumValue)};
}

float ProfileCurveView::ValueAt(double y) const
{
    const IProfileCurve& c = CurveRef();
    return static_cast<float>((1.0 - y / 100.0) * (c.maximumValue - c.minimumValue) + c.minimumValue);
}

std::vector<Key*> ProfileCurveView::SortedKeys(bool byPosition) const
{
    std::vector<Key*> sorted = keys;
    if (byPosition)
        std::sort(sorted.begin(), sorted.end(), profilecurveview_detail::ByPosition);
    else
        std::stable_sort(sorted.begin(), sorted.end(), [](const Key* a, const Key* b) { return a->GetNumber() < b->GetNumber(); });
    return sorted;
}

std::vector<Key*> ProfileCurveView::GetKeys() const { return SortedKeys(false); }

void ProfileCurveView::SelectKeys(const std::vector<int>& numbers)
{
    for (Key* key : keys)
        key->setSelected(std::find(numbers.begin(), numbers.end(), key->GetNumber()) != numbers.end());
}

std::vector<int> ProfileCurveView::GetSelectedKeyNumbers() const
{
    std::vector<int> numbers;
    for (Key* key : SortedKeys(false))
        if (key->isSelected())
            numbers.push_back(key->GetNumber());
    return numbers;
}

void ProfileCurveView::curveChanged(bool structureChanged)
{
    if (keyUpdate)
        return;
    rebuilding = true;
    const IProfileCurve& c = CurveRef();
    const std::vector<int32_t> ids = c.getKeyIds();
    const std::vector<float> positions = c.getPositions();
    const std::vector<float> values = c.getValues();
    const std::vector<int32_t> kinds = c.getInterpolations();
    const size_t count = std::min({ids.size(), positions.size(), values.size(), kinds.size()});
    if (structureChanged) {
        const std::vector<int> selected = GetSelectedKeyNumbers();
        std::vector<Key*> old;
        old.swap(keys);
        {
            // Listeners hear of the selection once the new keys stand.
            const QSignalBlocker quiet(curveScene);
            for (Key* key : old)
                delete key;
        }
        for (size_t i = 0; i < count; ++i) {
            auto* key = new Key(this, ids[i], kinds[i]);
            key->setPos(ToScene(positions[i], values[i]));
            key->setTransform(QTransform::fromScale(1.0 / scaleX, 1.0 / scaleY));
            curveScene->addItem(key);
            keys.push_back(key);
        }
        SelectKeys(selected);
    } else {
        const std::vector<Key*> sorted = SortedKeys(renumberKeys);
        for (size_t i = 0; i < std::min(count, sorted.size()); ++i) {
            sorted[i]->setPos(ToScene(positions[i], values[i]));
            sorted[i]->SetInterpolation(kinds[i]);
            if (renumberKeys)
                sorted[i]->SetNumber(static_cast<int>(i));
        }
    }
    zeroLine->setVisible(c.minimumValue < 0.0f);
    RebuildArea();
    rebuilding = false;
}

void ProfileCurveView::RebuildArea()
{
    const std::vector<Key*> sorted = SortedKeys(true);
    if (renumberKeys)
        for (size_t i = 0; i < sorted.size(); ++i)
            sorted[i]->SetNumber(static_cast<int>(i));
    QPainterPath path;
    std::vector<float> xs, ys;
    if (!sorted.empty())
        CurveRef().sampleCurve(xs, ys);
    const size_t samples = std::min(xs.size(), ys.size());
    if (samples > 0) {
        path.moveTo(0.0, ToScene(0.0f, ys[0]).y());
        for (size_t i = 0; i < samples; ++i)
            path.lineTo(ToScene(xs[i], ys[i]));
        path.lineTo(100.0, ToScene(0.0f, ys[samples - 1]).y());
        path.lineTo(100.0, 100.0);
        path.lineTo(0.0, 100.0);
        path.closeSubpath();
    }
    area->setPath(path);
}

QPointF ProfileCurveView::ClampToScene(const QPointF& position) const
{
    const QRectF& r = profilecurveview_detail::kSceneRect;
    return {std::clamp(position.x(), r.left(), r.right()), std::clamp(position.y(), r.top(), r.bottom())};
}

void ProfileCurveView::KeyMoved(Key* moved)
{
    for (const Key* other : keys)
        if (other != moved && std::fabs(other->pos().x() - moved->pos().x()) < 0.1)
            return;
    keyUpdate = true;
    CurveRef().moveKey(moved->GetNumber(), static_cast<float>(moved->pos().x() / 100.0), ValueAt(moved->pos().y()));
    RebuildArea();
    keyUpdate = false;
    selectionChanged();
    emit keyMoved(static_cast<unsigned>(moved->GetNumber()));
}

QString ProfileCurveView::GetCoordinateText() const { return label->text(); }

void ProfileCurveView::selectionChanged()
{
    const QList<QGraphicsItem*> selected = curveScene->selectedItems();
    if (selected.isEmpty()) {
        label->setText(QString());
        return;
    }
    const QPointF at = selected.front()->pos();
    label->setText(QString("[ %1, %2 ]").arg(at.x() / 100.0, 0, 'f', 2).arg(ValueAt(at.y()), 0, 'f', 2));
}

void ProfileCurveView::deleteSelected()
{
    const std::vector<int> numbers = GetSelectedKeyNumbers();
    // The host's Delete key arrives even when the delete button is off: one key always stays.
    if (numbers.empty() || numbers.size() >= keys.size())
        return;
    CurveRef().removeKeys(numbers);
}

void ProfileCurveView::mousePressEvent(QMouseEvent* event)
{
    QGraphicsItem* item = itemAt(event->pos());
    Key* key = item && item->type() == profilecurveview_detail::kKeyItemType ? dynamic_cast<Key*>(item) : nullptr;
    if (event->button() == Qt::LeftButton) {
        if (key) {
            CurveRef().beginInteractiveEdit();
        } else {
            const QPointF at = mapToScene(event->pos());
            const int index = CurveRef().addKey(static_cast<float>(at.x() / 100.0), ValueAt(at.y()), 3);
            curveScene->clearSelection();
            const std::vector<Key*> byNumber = SortedKeys(false);
            if (index >= 0 && static_cast<size_t>(index) < byNumber.size())
                byNumber[static_cast<size_t>(index)]->setSelected(true);
            CurveRef().beginInteractiveEdit();
            event->accept();
        }
    } else if (event->button() == Qt::RightButton && key && keys.size() > 1) {
        CurveRef().removeKey(key->GetNumber());
        event->accept();
    }
    QGraphicsView::mousePressEvent(event);
}

void ProfileCurveView::mouseReleaseEvent(QMouseEvent* event)
{
    CurveRef().endInteractiveEdit();
    QGraphicsView::mouseReleaseEvent(event);
}

void ProfileCurveView::focusInEvent(QFocusEvent* event)
{
    Interface* ip = GetCOREInterface();
    acceleratorsWereOn = ip->AcceleratorsEnabled() == 1;
    ip->EnableAccelerators();
    ip->RegisterDeleteUser(this);
    QGraphicsView::focusInEvent(event);
}

void ProfileCurveView::focusOutEvent(QFocusEvent* event)
{
    Interface* ip = GetCOREInterface();
    if (!acceleratorsWereOn)
        ip->DisableAccelerators();
    ip->UnRegisterDeleteUser(this);
    QGraphicsView::focusOutEvent(event);
}

void ProfileCurveView::FitSceneToView()
{
    using namespace profilecurveview_detail;
    // The scale that leaves 7 pixels around the scene at the viewport's present size; a margin of
    // 7 / scale scene units at the previous scale would grow and shrink with the widget.
    const QSize pixels = viewport()->size();
    const double fx = (pixels.width() - 2.0 * kMargin) / kSceneRect.width() / scaleX;
    const double fy = (pixels.height() - 2.0 * kMargin) / kSceneRect.height() / scaleY;
    if (!(fx >= DBL_MIN && fy >= DBL_MIN))
        return;
    scale(fx, fy);
    for (Key* key : keys)
        key->setTransform(QTransform::fromScale(1.0 / fx, 1.0 / fy), true);
    scaleX *= fx;
    scaleY *= fy;
}

void ProfileCurveView::resizeEvent(QResizeEvent* event)
{
    FitSceneToView();
    QGraphicsView::resizeEvent(event);
}

void ProfileCurveView::paintEvent(QPaintEvent* event)
{
    const QRectF visible = mapToScene(viewport()->rect()).boundingRect();
    if (std::fabs(visible.width() - lastVisible.width()) > 0.01 || std::fabs(visible.height() - lastVisible.height()) > 0.01) {
        lastVisible = visible;
        QResizeEvent empty(size(), size());
        resizeEvent(&empty);
    }
    QGraphicsView::paintEvent(event);
}

}  // namespace Tavrin::Plugins::Kavrilon
