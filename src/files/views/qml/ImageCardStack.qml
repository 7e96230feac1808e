import QtQuick
import Nemba.Ui
import Nemba.Files

// A message's images as a deck: the front image large, the next ones fanned
// out behind it and the one before peeking out on the other side. Swipe the
// front card (pointer or trackpad) to move through the deck; a press that
// never became a swipe opens the front image. At most five cards exist.
Column {
    id: root

    required property var attachments
    property var delivery: ({ isSending: false, progress: {} })
    property int fileVersion: AttachmentEnvironment.version
    property bool trailing: false
    // The width the message offers; negative for none.
    property real availableWidth: -1
    readonly property alias deck: deckState

    signal selected(url url)

    objectName: "imageCardStack"
    spacing: 0
    bottomPadding: 8
    Accessible.role: Accessible.Grouping
    Accessible.name: qsTr("Images")
    Accessible.onNextPageAction: deckState.next()
    Accessible.onPreviousPageAction: deckState.previous()
    Accessible.onIncreaseAction: deckState.next()
    Accessible.onDecreaseAction: deckState.previous()

    ImageDeckState {
        id: deckState
        count: root.attachments.length
        reduceMotion: Theme.reduceMotion
    }
    // Opens the front image as its card would, with the deck's indicator.
    ImageCardState {
        id: opener
        attachment: root.attachments[deckState.clampedFront] ?? null
        onSelected: url => root.selected(url)
    }

    Item {
        id: deckArea
        readonly property size fitted: ImageArrangement.deckSize(root.availableWidth)
        readonly property rect cardFrame: ImageArrangement.deckCardFrame(fitted, root.trailing)
        objectName: "imageDeck"
        width: fitted.width
        height: fitted.height

        // Five slots at most, whatever the count: each shows the card its
        // image index gives it (see ImageDeckState.imageAt).
        Repeater {
            model: Math.min(deckState.count, 5)
            Item {
                id: slot
                required property int index
                readonly property int image: {
                    deckState.frontIndex;
                    deckState.count;
                    return deckState.imageAt(index);
                }
                readonly property var place: {
                    deckState.drag;
                    deckState.frontIndex;
                    return deckState.placement(image);
                }
                readonly property bool isFront: image >= 0 && place.isFront
                property real poseScale: 1
                property real poseDegrees: 0
                property real poseTurn: 0
                property real poseX: 0
                property real poseY: 0
                property bool dragCanceled: false
                // A slot handed to another card jumps to its pose; only a card
                // that stays animates toward its new one.
                property int posedImage: -1
                property bool jumping: false
                onPlaceChanged: pose()
                Component.onCompleted: pose()
                function pose() {
                    jumping = image !== posedImage;
                    posedImage = image;
                    poseScale = place.scale;
                    poseDegrees = place.degrees;
                    poseTurn = place.turn;
                    poseX = place.offsetX;
                    poseY = place.offsetY;
                    jumping = false;
                }

                x: deckArea.cardFrame.x
                y: deckArea.cardFrame.y
                width: deckArea.cardFrame.width
                height: deckArea.cardFrame.height
                visible: image >= 0
                z: place.z
                opacity: image >= 0 ? place.opacity : 0
                enabled: image >= 0 && place.hittable
                Accessible.ignored: image < 0 || !place.accessible
                transform: Matrix4x4 {
                    matrix: ImageArrangement.cardMatrix(Qt.size(slot.width, slot.height), slot.poseScale,
                                                        slot.poseDegrees, slot.poseTurn, Qt.point(slot.poseX, slot.poseY))
                }

                Behavior on poseScale { enabled: deckState.animating && !slot.jumping; DeckMotion {} }
                Behavior on poseDegrees { enabled: deckState.animating && !slot.jumping; DeckMotion {} }
                Behavior on poseTurn { enabled: deckState.animating && !slot.jumping; DeckMotion {} }
                Behavior on poseX { enabled: deckState.animating && !slot.jumping; DeckMotion {} }
                Behavior on poseY { enabled: deckState.animating && !slot.jumping; DeckMotion {} }

                // Only cards within reach of the front exist.
                Loader {
                    anchors.fill: parent
                    active: slot.image >= 0
                    sourceComponent: ImageCard {
                        attachment: root.attachments[slot.image]
                        fileVersion: root.fileVersion
                        isSending: root.delivery.isSending
                        sentFraction: root.delivery.progress[attachment.id]
                        shadowOpacity: slot.place.shadowOpacity
                        shadowRadius: slot.place.shadowRadius
                        shadowY: slot.place.shadowY
                        cornerRadius: 18
                        // The front card's press is the deck's.
                        respondsToTap: !slot.isFront
                        onSelected: url => root.selected(url)
                    }
                }

                // A stolen grab (the transcript took the drag) is a cancel: no end, back to rest.
                DragHandler {
                    id: swipe
                    enabled: slot.isFront
                    target: null
                    dragThreshold: 0
                    readonly property point moved: Qt.point(centroid.scenePosition.x - centroid.scenePressPosition.x,
                                                            centroid.scenePosition.y - centroid.scenePressPosition.y)
                    property point last
                    onMovedChanged: if (active) { last = moved; deckState.dragMoved(moved); }
                    onActiveChanged: {
                        if (active) {
                            slot.dragCanceled = false;
                            return;
                        }
                        // After `canceled`, which follows the deactivation.
                        Qt.callLater(() => {
                            if (!slot.dragCanceled && deckState.dragEnded(swipe.last))
                                opener.activate();
                            deckState.dragStopped();
                        });
                    }
                    // Qt 6.4 also reports a plain release as cancelled: only a grab taken mid-drag is one.
                    onCanceled: point => {
                        if (point.state !== Qt.TouchPointReleased)
                            slot.dragCanceled = true;
                    }
                }
                TapHandler {
                    enabled: slot.isFront
                    onTapped: if (deckState.swipeDecision < 0) opener.activate()
                }
            }
        }

        ImageActivityIndicator {
            anchors.centerIn: parent
            z: deckState.count + 10
            visible: opener.isOpening
            label: qsTr("Opening image")
        }
        DeckScrollCatcher {
            objectName: "deckScrollCatcher"
            anchors.fill: parent
            z: deckState.count + 11
            onSwipeChanged: width => deckState.scrollChanged(width)
            onSwipeEnded: width => deckState.scrollEnded(width)
        }
    }

    Text {
        objectName: "deckCounter"
        x: root.trailing ? deckArea.width - width - 20 : 20
        // The length, not the deck's count bound to it: read while the deck is
        // still being made, the count would run its binding inside this one.
        text: qsTr("%1 of %2").arg(deckState.clampedFront + 1).arg(root.attachments.length)
        font: Theme.caption2
        color: Theme.secondaryTextColor
        textFormat: Text.PlainText
    }
}
