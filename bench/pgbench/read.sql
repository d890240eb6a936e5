\set id random(:minid, :maxid)
SELECT "id","name","description","sortOrder","isActive","createDate","createUserId","updateDate","updateUserId" FROM "level" WHERE "id" = :id;
