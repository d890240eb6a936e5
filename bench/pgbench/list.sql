SELECT "id","name","description","sortOrder","createDate","createUserId","updateDate","updateUserId" FROM "jobSite";
