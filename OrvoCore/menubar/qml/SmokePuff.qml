import QtQuick
import Orvo.Style
import QtQuick.Particles

// The puff a dissolving row leaves: a dense, fast, short-lived white smoke and a larger, slower
// grey one that grows to three times its size, both rising slightly.
Item {
    id: root

    property bool running: true

    ParticleSystem {
        id: system
        anchors.fill: parent
        running: root.running
    }

    ImageParticle {
        system: system
        groups: ["white"]
        source: "SmokeParticle.svg"
        color: Theme.white(0.8)
        entryEffect: ImageParticle.Fade
    }

    ImageParticle {
        system: system
        groups: ["grey"]
        source: "SmokeParticle.svg"
        color: Theme.systemColor("gray", 0.4)
        entryEffect: ImageParticle.Fade
    }

    Emitter {
        id: white
        system: system
        group: "white"
        x: parent.width * 0.2
        y: parent.height * 0.2
        width: parent.width * 0.6
        height: parent.height * 0.6
        shape: EllipseShape { fill: true }
        emitRate: 400
        lifeSpan: 500
        size: 8
        endSize: 12
        velocity: AngleDirection { angleVariation: 360; magnitude: 60; magnitudeVariation: 24 }
        acceleration: PointDirection { y: -18 }
    }

    Emitter {
        id: grey
        system: system
        group: "grey"
        x: parent.width * 0.1
        y: parent.height * 0.1
        width: parent.width * 0.8
        height: parent.height * 0.8
        shape: EllipseShape { fill: true }
        emitRate: 200
        lifeSpan: 700
        size: 12
        endSize: 36
        velocity: AngleDirection { angleVariation: 360; magnitude: 24; magnitudeVariation: 12 }
        acceleration: PointDirection { y: -6 }
    }

    // One second of emission after a first burst of a hundred of each.
    Timer {
        interval: AppAnimation.smokeEmission
        running: root.running
        onTriggered: { white.enabled = false; grey.enabled = false }
    }

    Component.onCompleted: { white.burst(100); grey.burst(100) }
}
