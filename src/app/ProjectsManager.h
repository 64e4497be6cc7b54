#pragma once
// The list of projects (the catalogue "projects.json"), the application
// settings "app_settings.json" and the current project. GUI thread only.
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include "app/ProjectRecord.h"

class ProjectsManager : public QObject {
    Q_OBJECT
public:
    explicit ProjectsManager(QObject* parent = nullptr);

    QList<ProjectRecord> availableProjects() const;
    const QList<ProjectRecord>& projects() const { return projects_; }
    ProjectRecord currentProject() const { return current_; }
    int currentProjectId() const { return current_.id; }
    int nextProjectId() const { return nextProjectId_; }
    bool catalogUsable() const { return catalogUsable_; }
    QString lastError() const { return lastError_; }

    // The data folder, normalised; the catalogue, settings and project
    // folders lie directly in it.
    static QString dataFolder();
    static QString projectFolder(int projectId);

    // Catalogue and settings.
    bool loadCatalog();
    bool writeCatalog();
    QJsonObject readAppSettings(bool& ok);
    bool setLastProjectId(int projectId);
    bool setLastAreaId(int projectId, int areaId);
    bool clearLastAreaId(int projectId, int areaId);
    static bool writeJsonFileAtomically(const QString& path, const QJsonObject& object);
    void setLastError(const QString& text);

    // Lifecycle.
    void initialize();
    bool createProject(const QString& name, const QString& description);
    bool renameProject(int projectId, const QString& newName);
    bool removeProject(int projectId);
    bool openProject(int projectId);
    void closeProject();
    bool checkProjectDatabases(const ProjectRecord& record) const;
    bool initializeProjectDatabases(const ProjectRecord& record, const QString& folder);
    bool rewriteProjectMetadata(const ProjectRecord& record);
    void setCurrentProject(const QString& name, int projectId);

signals:
    void projectOpened(int projectId);
    void projectClosed();
    void projectListChanged();

private:
    ProjectRecord* findRecord(int projectId);
    bool adoptProject0();
    // Opens the available projects in ascending id order until one opens.
    void openFirstAvailable();

    int nextProjectId_ = 0;
    bool catalogUsable_ = true;
    QString lastError_;
    ProjectRecord current_;
    QList<ProjectRecord> projects_;
};

// The payload of a project's project_data row, as compact JSON.
std::string projectMetadataPayload(const ProjectRecord& record);
