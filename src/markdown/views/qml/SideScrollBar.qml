import QtQuick
import QtQuick.Controls

// A flickable's sideways scroll bar, made only once its content is wider
// than it: most blocks never scroll, and a scroll bar costs several times
// what the rest of a formula's block does, made and at every frame after.
// The flickable takes it with `ScrollBar.horizontal: thisObject.bar`.
QtObject {
    id: side

    required property Flickable flickable
    readonly property bool needed: flickable.contentWidth > flickable.width
    property ScrollBar bar: null

    function make() {
        if (needed && !bar)
            bar = barComponent.createObject(flickable);
    }

    onNeededChanged: make()
    Component.onCompleted: make()

    readonly property Component barComponent: Component {
        ScrollBar {
            policy: side.needed ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
        }
    }
}
